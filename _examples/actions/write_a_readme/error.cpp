#include "error.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace readme {

namespace {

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

Reason Reason::of_description(std::string_view description) noexcept {
  Reason reason;
  reason.take_description(description);
  return reason;
}

void Reason::take_text(std::string_view text) noexcept {
  size_ = static_cast<std::size_t>(append(text_, text_ + sizeof text_, text) - text_);
}

void Reason::take_number(std::string_view prefix, int code) noexcept {
  char* end = append(text_, text_ + sizeof text_, prefix);
  end = std::to_chars(end, text_ + sizeof text_, code).ptr;
  size_ = static_cast<std::size_t>(end - text_);
}

void Reason::take_description(std::string_view description) noexcept {
  take_text(description);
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
