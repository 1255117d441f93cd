#include "fatal_stop.hpp"

#include <charconv>
#include <string_view>

#include "system_calls.hpp"

namespace readme {

namespace {

// `line` formatted into `digits`.
Piece digits_of(unsigned line, char (&digits)[16]) noexcept {
  const char* end = std::to_chars(digits, digits + sizeof digits, line).ptr;
  return piece_of({digits, static_cast<std::size_t>(end - digits)});
}

// The pieces given, as an array of exactly their number: one too few or too many for the
// message's array is a type that cannot initialise it.
template <class... Parts>
std::array<Piece, sizeof...(Parts)> pieces_of(Parts... pieces) noexcept {
  return {pieces...};
}

}  // namespace

PanicMessage::PanicMessage(const ErrorText& text, SourcePlace found, SourcePlace stopped) noexcept
    : found_line_(),
      stopped_line_(),
      pieces_(pieces_of(
          // "panic: TEXT", a line end and a blank line
          piece_of("panic: "), piece_of(text.text()), piece_of("\n\n"),
          // "found in FUNCTION at FILE:LINE"
          piece_of("found"), piece_of(" in "), piece_of(found.function), piece_of(" at "),
          piece_of(found.file), piece_of(":"), digits_of(found.line, found_line_), piece_of("\n"),
          // "stopped in FUNCTION at FILE:LINE"
          piece_of("stopped"), piece_of(" in "), piece_of(stopped.function), piece_of(" at "),
          piece_of(stopped.file), piece_of(":"), digits_of(stopped.line, stopped_line_),
          piece_of("\n"))) {}

void fatal_stop(const Error& error, SourcePlace stopped) noexcept {
  const ErrorText text(error);
  PanicMessage message(text, error.found(), stopped);
  // A stream that takes nothing more (closed, a pipe without a reader, or one that refuses every
  // byte for a second) loses the rest: there is nothing left to tell it with.
  static_cast<void>(write_to_standard_error(message.pieces()));
  exit_now(2);
}

}  // namespace readme
