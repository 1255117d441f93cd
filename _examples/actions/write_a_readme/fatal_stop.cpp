#include "fatal_stop.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "system_calls.hpp"

namespace readme {

namespace {

// A piece of the message, pointing into the Error, the stack or a string literal. The iovec's
// base is not const, but a write only reads it.
iovec piece(std::string_view text) noexcept { return {const_cast<char*>(text.data()), text.size()}; }

// "LABEL in FUNCTION at FILE:LINE\n", the line number formatted into `digits`.
std::array<iovec, 8> place_pieces(std::string_view label, SourcePlace place,
                                  char (&digits)[16]) noexcept {
  const char* end = std::to_chars(digits, digits + sizeof digits, place.line).ptr;
  return {piece(label),      piece(" in "), piece(place.function),
          piece(" at "),     piece(place.file), piece(":"),
          piece({digits, static_cast<std::size_t>(end - digits)}), piece("\n")};
}

}  // namespace

void fatal_stop(const Error& error, SourcePlace stopped) noexcept {
  const ErrorText text(error);
  char found_line[16];
  char stopped_line[16];
  const auto found = place_pieces("found", error.found(), found_line);
  const auto stopped_at = place_pieces("stopped", stopped, stopped_line);
  // Sized by its parts, so that no piece can fall outside it.
  std::array<iovec, 3 + found.size() + stopped_at.size()> message{
      piece("panic: "), piece(text.text()), piece("\n\n")};
  std::copy(found.begin(), found.end(), message.begin() + 3);
  std::copy(stopped_at.begin(), stopped_at.end(), message.begin() + 3 + found.size());
  // A stream that takes nothing more (closed, a pipe without a reader, or one that refuses every
  // byte for a second) loses the rest: there is nothing left to tell it with.
  static_cast<void>(write_all(STDERR_FILENO, message, "standard error"));
  ::_exit(2);
}

}  // namespace readme
