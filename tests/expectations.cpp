#include "expectations.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

namespace readme_test {

std::string platform_reason(int error_number) {
  // musl's words, for the programs on musl that a suite on glibc runs: where its reasons for the
  // numbers the tests meet differ from glibc's.
  if (programs_on_musl) {
    switch (error_number) {
      case ENOMEM:
        return "out of memory";
      case EIO:
        return "I/O error";
      case ENAMETOOLONG:
        return "filename too long";
      default:
        break;
    }
  }
  return own_c_library_reason(error_number);
}

std::string own_c_library_reason(int error_number) {
  std::string reason = std::strerror(error_number);
  const auto is_upper = [](char c) { return c >= 'A' && c <= 'Z'; };
  // A first word with a capital after its first letter is a name or an abbreviation ("I/O error",
  // musl's), kept as it is.
  const std::string first_word = reason.substr(0, reason.find(' '));
  const bool abbreviation =
      std::any_of(first_word.begin() + (first_word.empty() ? 0 : 1), first_word.end(), is_upper);
  if (!reason.empty() && is_upper(reason[0]) && !abbreviation) reason[0] += 'a' - 'A';
  return reason;
}

void expect_success(const RunResult& result, const std::string& standard_error) {
  EXPECT_FALSE(result.timed_out) << "the program did not end in time";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, standard_error);
}

bool is_trace(const std::string& lines) {
  static const std::regex trace(
      "found in [A-Za-z_][A-Za-z_0-9:]* at _examples/actions/write_a_readme/[a-z_]+\\.cpp:[0-9]+\n"
      "stopped in [A-Za-z_][A-Za-z_0-9:]* at _examples/actions/write_a_readme/[a-z_]+\\.cpp:[0-9]+"
      "\n");
  return std::regex_match(lines, trace);
}

void expect_panic(const RunResult& result, const std::string& text, const std::string& before) {
  EXPECT_FALSE(result.timed_out) << "the program did not end in time";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  const std::string head = before + "panic: " + text + "\n\n";
  ASSERT_EQ(result.standard_error.substr(0, head.size()), head) << result.standard_error;
  EXPECT_TRUE(is_trace(result.standard_error.substr(head.size()))) << result.standard_error;
}

}  // namespace readme_test
