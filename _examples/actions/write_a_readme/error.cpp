#include "error.hpp"

#include <cstring>

namespace readme {

namespace {

// strerror_r comes in two shapes: the XSI one returns 0 and fills the buffer, the GNU one returns
// the text. Overloading on the return type takes whichever the C library declares. Neither
// consults the locale unless the program has called setlocale, which these programs never do, so
// the text is the C locale's.
[[maybe_unused]] const char* described(int status, const char* buffer) {
  return status == 0 ? buffer : nullptr;
}
[[maybe_unused]] const char* described(const char* text, const char*) {
  return text;
}

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// "RPC struct is bad" keeps its capitals; "Is a directory" becomes "is a directory".
bool starts_with_abbreviation(std::string_view text) {
  const std::string_view first_word = text.substr(0, text.find(' '));
  for (std::size_t i = 1; i < first_word.size(); ++i) {
    if (is_upper(first_word[i])) return true;
  }
  return false;
}

}  // namespace

std::string error_reason(int error_number) {
  char buffer[256] = {};
  const char* text = described(strerror_r(error_number, buffer, sizeof buffer), buffer);
  // glibc says "Unknown error N", macOS "Unknown error: N".
  if (text == nullptr || *text == '\0' || std::strncmp(text, "Unknown error", 13) == 0) {
    return "errno " + std::to_string(error_number);
  }
  std::string reason(text);
  if (is_upper(reason[0]) && !starts_with_abbreviation(reason)) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason;
}

Error::Error(std::string_view operation, std::string_view path, int error_number, SourcePlace found)
    : operation_(operation),
      path_(path),
      has_path_(true),
      error_number_(error_number),
      found_(found) {}

Error::Error(std::string_view operation, int error_number, SourcePlace found)
    : operation_(operation), has_path_(false), error_number_(error_number), found_(found) {}

std::string Error::text() const {
  std::string text = operation_;
  if (has_path_) {
    text += ' ';
    text += path_;
  }
  text += ": ";
  text += error_reason(error_number_);
  return text;
}

}  // namespace readme
