// The fatal stop: the one way a failed run ends. It stands beside Error and uses nothing above
// it but the loop that writes to a descriptor, which allocates nothing and cannot fail in a way
// that needs more than its answer.
#pragma once

#include <array>
#include <span>

#include "error.hpp"
#include "system_calls.hpp"

namespace readme {

// The panic's message: "panic: ", the Error's text and a line end, then a blank line and the
// places where the failure was found and where the run was stopped ("found in FUNCTION at
// FILE:LINE"), as pieces pointing into the text, the places' strings and the message's own
// digits. Made on the stack; it allocates nothing, and its pieces are exactly as many as its
// array holds: the constructor's list of them must be of the array's type, as the compiler checks.
class PanicMessage {
 public:
  PanicMessage(const ErrorText& text, SourcePlace found, SourcePlace stopped) noexcept;
  PanicMessage(const PanicMessage&) = delete;
  PanicMessage& operator=(const PanicMessage&) = delete;

  [[nodiscard]] std::span<Piece> pieces() noexcept { return pieces_; }

 private:
  char found_line_[16];
  char stopped_line_[16];
  std::array<Piece, 19> pieces_;
};

// Writes the panic's message to standard error, in one writev where the stream takes it whole,
// so that readers of a shared pipe never see it torn, and ends the process with exit status 2 at
// once: nothing is flushed and no handler runs.
[[noreturn]] void fatal_stop(const Error& error,
                             SourcePlace stopped = SourcePlace::here()) noexcept;

}  // namespace readme
