// Error: what a failing step hands to the fatal stop. A plain value: making, copying and turning
// one into text never allocates and never fails, so a failure found when memory has run out is
// still reported.
#pragma once

#include <cstddef>
#include <string_view>

namespace readme {

// A place in the source, captured at the call site through the default arguments.
struct SourcePlace {
  const char* file;
  const char* function;
  unsigned line;

  // The compiler built-ins behind std::source_location, used directly so that the code also
  // builds with standard libraries that do not ship <source_location> yet.
  static constexpr SourcePlace here(const char* file = __builtin_FILE(),
                                    const char* function = __builtin_FUNCTION(),
                                    unsigned line = __builtin_LINE()) noexcept {
    return {file, function, line};
  }
};

// The name of a system operation, as in "open": a string literal, which lives as long as the
// program, so an Error holds it without a copy. Anything but a short literal is refused when the
// code is compiled.
class Operation {
 public:
  static constexpr std::size_t longest = 15;

  template <std::size_t size>
    requires(size <= longest + 1)
  consteval Operation(const char (&name)[size]) : name_(name, size - 1) {}

  [[nodiscard]] constexpr std::string_view name() const noexcept { return name_; }

 private:
  std::string_view name_;
};

// The longest name a directory listing hands out on any system the programs are built for, in
// bytes: macOS's dirent holds 1,023 (its file systems count a name's length in UTF-16 units, 255
// of them, up to 765 bytes of UTF-8), Linux's 255, and Windows's 255 UTF-16 units make at most
// 765 bytes. Each system's listing checks its own bound against this one where it can.
inline constexpr std::size_t longest_name = 1023;

// The longest path an Error keeps whole: "./" and the longest name a directory listing hands out.
inline constexpr std::size_t error_path_capacity = 2 + longest_name;

class Error {
 public:
  // "OPERATION PATH: REASON". The path is copied, and never written past its room: the programs'
  // paths fit it whole ("./" and a listed name at the longest, which the POSIX listing checks
  // when it is compiled).
  Error(Operation operation, std::string_view path, int error_number,
        SourcePlace found = SourcePlace::here()) noexcept;
  // "OPERATION: REASON"
  Error(Operation operation, int error_number, SourcePlace found = SourcePlace::here()) noexcept;

  [[nodiscard]] std::string_view operation() const noexcept { return operation_.name(); }
  [[nodiscard]] bool has_path() const noexcept { return has_path_; }
  [[nodiscard]] std::string_view path() const noexcept { return {path_, path_size_}; }
  [[nodiscard]] int error_number() const noexcept { return error_number_; }
  [[nodiscard]] SourcePlace found() const noexcept { return found_; }

 private:
  Operation operation_;
  bool has_path_;
  std::size_t path_size_;
  char path_[error_path_capacity];
  int error_number_;
  SourcePlace found_;
};

// The system's description of an error code, its first letter lower-cased unless the first word
// is an abbreviation. On POSIX: the C library's text in the C locale, in the promised words for
// the reasons the messages quote, and "errno N" for a number without a description. On Windows:
// the POSIX text for each code that means the same, else the system's own English text, and
// "windows error N" for a code without one, the same on every machine whatever its language.
class Reason {
 public:
  // The most a reason holds, in bytes; a longer description is cut there.
  static constexpr std::size_t capacity = 128;

  // Defined by each system's layer.
  explicit Reason(int error_number) noexcept;
  // The reason a system's description reads as: the description, cut to the capacity, its first
  // letter lower-cased unless the first word is an abbreviation, which has a capital after its
  // first letter ("RPC struct is bad" stays so; "Is a directory" becomes "is a directory").
  [[nodiscard]] static Reason of_description(std::string_view description) noexcept;

  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }

 private:
  Reason() noexcept : text_() {}
  // Takes what fits of `description` and lowers its first letter, as of_description says.
  void take_description(std::string_view description) noexcept;
  // Takes what fits of `text` as it is.
  void take_text(std::string_view text) noexcept;
  // Takes `prefix` and the number `code` in decimal.
  void take_number(std::string_view prefix, int code) noexcept;

  char text_[capacity];
  std::size_t size_ = 0;
};

// The text of an Error, made on the stack.
class ErrorText {
 public:
  explicit ErrorText(const Error& error) noexcept;
  [[nodiscard]] std::string_view text() const noexcept { return {text_, size_}; }

 private:
  char text_[Operation::longest + 1 + error_path_capacity + 2 + sizeof(Reason)];
  std::size_t size_ = 0;
};

}  // namespace readme
