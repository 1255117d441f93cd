// Error: what a failing step hands to the fatal stop.
#pragma once

#include <string>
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

class Error {
 public:
  // "OPERATION PATH: REASON"
  Error(std::string_view operation, std::string_view path, int error_number,
        SourcePlace found = SourcePlace::here());
  // "OPERATION: REASON"
  Error(std::string_view operation, int error_number, SourcePlace found = SourcePlace::here());

  [[nodiscard]] std::string text() const;
  [[nodiscard]] int error_number() const noexcept { return error_number_; }
  [[nodiscard]] SourcePlace found() const noexcept { return found_; }

 private:
  std::string operation_;
  std::string path_;
  bool has_path_;
  int error_number_;
  SourcePlace found_;
};

// The platform's description of an error number in the C locale, its first letter lower-cased
// unless the first word is an abbreviation; "errno N" for a number without a description.
[[nodiscard]] std::string error_reason(int error_number);

}  // namespace readme
