// The reasons of POSIX's error numbers.
#include <string.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "error.hpp"

namespace readme {

namespace {

// strerror_r comes in two shapes: the XSI one returns 0 and fills the buffer, the GNU one returns
// the text. Overloading on the return type takes whichever the C library declares. Each says in
// its own way that it has no description of a number: the XSI one by a return other than 0, the
// GNU one by writing into the caller's buffer, which it does only for numbers it cannot describe
// (for the others it returns its own text). Neither consults the locale unless the program has
// called setlocale, which these programs never do, so the text is the C locale's.
[[maybe_unused]] const char* described(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* described(const char* text, const char* buffer) {
  return text == buffer ? nullptr : text;
}

// A C library that describes every number (musl: "No error information") gives an unknown one the
// text it gives a number that no system uses.
bool is_unused_numbers_text(const char* found) {
  char buffer[128] = {};
  const char* unused = described(strerror_r(INT_MAX, buffer, sizeof buffer), buffer);
  return unused != nullptr && std::strcmp(found, unused) == 0;
}

// The reasons the messages promise, in these words whatever the C library's are (musl says
// "Symbolic link loop").
const char* promised(int error_number) {
  switch (error_number) {
    case ENOENT:
      return "no such file or directory";
    case EACCES:
      return "permission denied";
    case EISDIR:
      return "is a directory";
    case ELOOP:
      return "too many levels of symbolic links";
    case EROFS:
      return "read-only file system";
    case ENOSPC:
      return "no space left on device";
    default:
      return nullptr;
  }
}

}  // namespace

Reason::Reason(int error_number) noexcept {
  if (const char* text = promised(error_number)) {
    take_text(text);
    return;
  }
  char buffer[sizeof text_] = {};
  const char* found = described(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (found == nullptr || *found == '\0' || is_unused_numbers_text(found)) {
    take_number("errno ", error_number);
    return;
  }
  take_description(std::string_view(found, strnlen(found, sizeof text_)));
}

}  // namespace readme
