#include "error.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>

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

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// "RPC struct is bad" keeps its capitals; "Is a directory" becomes "is a directory".
bool starts_with_abbreviation(std::string_view text) {
  // Built without exceptions, substr would still call the runtime's out-of-range throw.
  const std::string_view first_word(text.data(), std::min(text.find(' '), text.size()));
  for (std::size_t i = 1; i < first_word.size(); ++i) {
    if (is_upper(first_word[i])) return true;
  }
  return false;
}

// Appends what fits of `piece` at `end`, short of `limit`.
char* append(char* end, const char* limit, std::string_view piece) {
  const std::size_t count = std::min(piece.size(), static_cast<std::size_t>(limit - end));
  std::memcpy(end, piece.data(), count);
  return end + count;
}

}  // namespace

Reason::Reason(int error_number) noexcept {
  if (const char* text = promised(error_number)) {
    size_ = static_cast<std::size_t>(append(text_, text_ + sizeof text_, text) - text_);
    return;
  }
  char buffer[sizeof text_] = {};
  const char* found = described(strerror_r(error_number, buffer, sizeof buffer), buffer);
  if (found == nullptr || *found == '\0' || is_unused_numbers_text(found)) {
    char* end = append(text_, text_ + sizeof text_, "errno ");
    end = std::to_chars(end, text_ + sizeof text_, error_number).ptr;
    size_ = static_cast<std::size_t>(end - text_);
    return;
  }
  take_description(std::string_view(found, strnlen(found, sizeof text_)));
}

Reason Reason::of_description(std::string_view description) noexcept {
  Reason reason;
  reason.take_description(description);
  return reason;
}

void Reason::take_description(std::string_view description) noexcept {
  size_ = static_cast<std::size_t>(append(text_, text_ + sizeof text_, description) - text_);
  if (size_ != 0 && is_upper(text_[0]) && !starts_with_abbreviation(text())) {
    text_[0] = static_cast<char>(text_[0] - 'A' + 'a');
  }
}

Error::Error(Operation operation, std::string_view path, int error_number,
             SourcePlace found) noexcept
    : operation_(operation),
      has_path_(true),
      path_size_(std::min(path.size(), sizeof path_)),
      error_number_(error_number),
      found_(found) {
  std::memcpy(path_, path.data(), path_size_);
}

Error::Error(Operation operation, int error_number, SourcePlace found) noexcept
    : operation_(operation),
      has_path_(false),
      path_size_(0),
      path_(),
      error_number_(error_number),
      found_(found) {}

ErrorText::ErrorText(const Error& error) noexcept {
  const char* limit = text_ + sizeof text_;
  char* end = append(text_, limit, error.operation());
  if (error.has_path()) {
    end = append(end, limit, " ");
    end = append(end, limit, error.path());
  }
  end = append(end, limit, ": ");
  end = append(end, limit, Reason(error.error_number()).text());
  size_ = static_cast<std::size_t>(end - text_);
}

}  // namespace readme
