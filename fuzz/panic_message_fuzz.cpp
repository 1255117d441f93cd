// The Error's text and the panic's message, for any operation, path, error number and source
// places: the text is the operation, a blank and the path as the Error keeps it (whole up to the
// longest a listing gives behind "./", cut there), ": " and the reason; the reason is the words
// promised for the numbers whose words are promised, else the C library's description (its first
// letter lower-cased but for an abbreviation) or "errno N"; and the message is "panic: ", the
// text, a blank line and the two places, byte for byte. Beside those, any text read as a
// system's description of an error: the reason is the text cut to what a reason holds, its first
// letter lower-cased unless its first word (up to the first blank) has a capital after its first
// letter.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "error.hpp"
#include "fatal_stop.hpp"

namespace {

constexpr readme::Operation operations[] = {
    "open", "read",      "write",   "close", "stat",      "lstat",    "fcntl",
    "dup",  "fdopendir", "readdir", "getwd", "sigaction", "setitimer"};

// Whether `reason` is what the platform says of `number`, as the messages word it.
bool is_reason_of(int number, const std::string& reason) {
  switch (number) {
    case ENOENT:
      return reason == "no such file or directory";
    case EACCES:
      return reason == "permission denied";
    case EISDIR:
      return reason == "is a directory";
    case ELOOP:
      return reason == "too many levels of symbolic links";
    case EROFS:
      return reason == "read-only file system";
    case ENOSPC:
      return reason == "no space left on device";
    default:
      break;
  }
  if (reason == "errno " + std::to_string(number)) return true;
  std::string described = std::strerror(number);
  if (reason.empty() || reason.size() != described.size()) return false;
  // The first letter alone may differ, lower-cased.
  return reason.substr(1) == described.substr(1) &&
         (reason[0] == described[0] ||
          (described[0] >= 'A' && described[0] <= 'Z' && reason[0] == described[0] - 'A' + 'a'));
}

// The reason `description` reads as.
std::string reason_of_description(const std::string& description) {
  std::string reason = description.substr(0, readme::Reason::capacity);
  const std::string first_word = reason.substr(0, reason.find(' '));
  const bool abbreviation =
      std::any_of(first_word.begin() + (first_word.empty() ? 0 : 1), first_word.end(),
                  [](char c) { return std::isupper(static_cast<unsigned char>(c)) != 0; });
  if (!reason.empty() && !abbreviation) {
    reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
  }
  return reason;
}

std::string place_line(const char* label, const readme::SourcePlace& place) {
  return std::string(label) + " in " + place.function + " at " + place.file + ":" +
         std::to_string(place.line) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  FuzzedDataProvider input(data, size);
  const readme::Operation operation =
      operations[input.ConsumeIntegralInRange<std::size_t>(0, std::size(operations) - 1)];
  const int number = input.ConsumeIntegral<int>();
  const bool with_path = input.ConsumeBool();
  const std::string found_file = input.ConsumeRandomLengthString(256);
  const std::string found_function = input.ConsumeRandomLengthString(256);
  const std::string stopped_file = input.ConsumeRandomLengthString(256);
  const std::string stopped_function = input.ConsumeRandomLengthString(256);
  const readme::SourcePlace found{found_file.c_str(), found_function.c_str(),
                                  input.ConsumeIntegral<unsigned>()};
  const readme::SourcePlace stopped{stopped_file.c_str(), stopped_function.c_str(),
                                    input.ConsumeIntegral<unsigned>()};
  const std::string description = input.ConsumeRandomLengthString(256);
  const std::string path = input.ConsumeRemainingBytesAsString();

  if (std::string(readme::Reason::of_description(description).text()) !=
      reason_of_description(description)) {
    __builtin_trap();
  }

  const readme::Error error = with_path ? readme::Error(operation, path, number, found)
                                        : readme::Error(operation, number, found);
  const readme::ErrorText text(error);
  const std::string shown(text.text());
  std::string expected(operation.name());
  if (with_path) expected += " " + path.substr(0, readme::error_path_capacity);
  expected += ": ";
  if (shown.compare(0, expected.size(), expected) != 0) __builtin_trap();
  if (!is_reason_of(number, shown.substr(expected.size()))) __builtin_trap();

  readme::PanicMessage message(text, error.found(), stopped);
  std::string sent;
  for (const readme::Piece& piece : message.pieces()) {
    sent.append(piece.bytes, piece.size);
  }
  if (sent !=
      "panic: " + shown + "\n\n" + place_line("found", found) + place_line("stopped", stopped)) {
    __builtin_trap();
  }
  return 0;
}
