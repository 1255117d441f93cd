#include "fatal_stop.hpp"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>

#include "system_calls.hpp"

namespace readme {

namespace {

// The message as pieces that point into the Error, the stack and string literals.
class Message {
 public:
  void add(std::string_view piece) noexcept {
    if (piece.empty()) return;
    // The iovec's base is not const, but writev only reads it.
    pieces_[count_++] = {const_cast<char*>(piece.data()), piece.size()};
  }

  // Sends every piece: a write cut short is continued, an interrupted one tried again, and a
  // standard error left in non-blocking mode is waited for. A stream that takes nothing more
  // (closed, a pipe without a reader, or one that the system calls writable but that refuses
  // every byte, time after time) loses the rest.
  void send() noexcept {
    iovec* next = pieces_;
    int left = count_;
    RefusalWait refused;
    while (left > 0) {
      const ssize_t written = ::writev(STDERR_FILENO, next, left);
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        if (refused.wait(STDERR_FILENO) != 0) return;
        continue;
      }
      if (written <= 0) return;
      refused.took();
      auto taken = static_cast<std::size_t>(written);
      while (left > 0 && taken >= next->iov_len) {
        taken -= next->iov_len;
        ++next;
        --left;
      }
      if (left > 0) {
        next->iov_base = static_cast<char*>(next->iov_base) + taken;
        next->iov_len -= taken;
      }
    }
  }

 private:
  // "panic: ", the text, two line ends, and eight pieces for each of two places.
  iovec pieces_[3 + 2 * 8];
  int count_ = 0;
};

// "LABEL in FUNCTION at FILE:LINE\n", the line number formatted into `digits`.
void add_place(Message& message, std::string_view label, SourcePlace place,
               char (&digits)[16]) noexcept {
  const char* end = std::to_chars(digits, digits + sizeof digits, place.line).ptr;
  message.add(label);
  message.add(" in ");
  message.add(place.function);
  message.add(" at ");
  message.add(place.file);
  message.add(":");
  message.add({digits, static_cast<std::size_t>(end - digits)});
  message.add("\n");
}

}  // namespace

void fatal_stop(const Error& error, SourcePlace stopped) noexcept {
  const ErrorText text(error);
  char found_line[16];
  char stopped_line[16];
  Message message;
  message.add("panic: ");
  message.add(text.text());
  message.add("\n\n");
  add_place(message, "found", error.found(), found_line);
  add_place(message, "stopped", stopped, stopped_line);
  message.send();
  ::_exit(2);
}

}  // namespace readme
