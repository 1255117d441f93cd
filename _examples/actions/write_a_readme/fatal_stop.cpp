#include "fatal_stop.hpp"

#include <unistd.h>

#include <charconv>
#include <string_view>

#include "system_calls.hpp"

namespace readme {

namespace {

// A piece of the message. The iovec's base is not const, but a write only reads it.
iovec piece(std::string_view text) noexcept {
  return {const_cast<char*>(text.data()), text.size()};
}

// `line` formatted into `digits`.
iovec digits_of(unsigned line, char (&digits)[16]) noexcept {
  const char* end = std::to_chars(digits, digits + sizeof digits, line).ptr;
  return piece({digits, static_cast<std::size_t>(end - digits)});
}

}  // namespace

PanicMessage::PanicMessage(const ErrorText& text, SourcePlace found, SourcePlace stopped) noexcept
    : found_line_(),
      stopped_line_(),
      pieces_{piece("panic: "), piece(text.text()),
              piece("\n\n"),    piece("found"),
              piece(" in "),    piece(found.function),
              piece(" at "),    piece(found.file),
              piece(":"),       digits_of(found.line, found_line_),
              piece("\n"),      piece("stopped"),
              piece(" in "),    piece(stopped.function),
              piece(" at "),    piece(stopped.file),
              piece(":"),       digits_of(stopped.line, stopped_line_),
              piece("\n")} {}

void fatal_stop(const Error& error, SourcePlace stopped) noexcept {
  const ErrorText text(error);
  PanicMessage message(text, error.found(), stopped);
  // A stream that takes nothing more (closed, a pipe without a reader, or one that refuses every
  // byte for a second) loses the rest: there is nothing left to tell it with.
  static_cast<void>(write_all(STDERR_FILENO, message.pieces(), "standard error"));
  ::_exit(2);
}

}  // namespace readme
