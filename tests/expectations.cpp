#include "expectations.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

namespace readme_test {

namespace {

// The words of each C library for the numbers the tests make a run meet and whose reasons the C
// library words, written out as a message gives them (the first letter lowered), so that a fault
// in the programs' lowering shows instead of being made again here.
struct Words {
  int number;
  const char* glibc;
  const char* musl;
  const char* macos;
};

constexpr Words c_library_words[] = {
    {ENOMEM, "cannot allocate memory", "out of memory", "cannot allocate memory"},
    {EIO, "input/output error", "I/O error", "input/output error"},
    {ENAMETOOLONG, "file name too long", "filename too long", "file name too long"},
    {EFBIG, "file too large", "file too large", "file too large"},
    {EAGAIN, "resource temporarily unavailable", "resource temporarily unavailable",
     "resource temporarily unavailable"},
    // A socket's open: ENXIO on Linux, EOPNOTSUPP on macOS.
    {ENXIO, "no such device or address", "no such device or address", "device not configured"},
    {EOPNOTSUPP, "operation not supported", "not supported", "operation not supported on socket"},
};

enum class CLibrary { glibc, musl, macos };

std::string words_of(int error_number, CLibrary library) {
  for (const Words& words : c_library_words) {
    if (words.number != error_number) continue;
    switch (library) {
      case CLibrary::glibc:
        return words.glibc;
      case CLibrary::musl:
        return words.musl;
      case CLibrary::macos:
        return words.macos;
    }
  }
  ADD_FAILURE() << "no C library's words are written out for error number " << error_number;
  return "<no words for errno " + std::to_string(error_number) + ">";
}

#if defined(__APPLE__)
constexpr CLibrary own_c_library = CLibrary::macos;
#elif defined(__linux__) && !defined(__GLIBC__)
constexpr CLibrary own_c_library = CLibrary::musl;
#else
constexpr CLibrary own_c_library = CLibrary::glibc;
#endif

// Where READMEACTION_TEST_PROGRAMS points the suite at no programs, what is wrong; else empty.
std::string& tested_programs_problem() {
  static std::string problem;
  return problem;
}

// Ends a run of tests whose setting named no programs before any test runs, in failure: a
// failure in an environment's set-up would make every test a skip, and a skip passes.
class TestedPrograms : public testing::Environment {
 public:
  void SetUp() override {
    if (tested_programs_problem().empty()) return;
    std::fprintf(stderr, "FAILED: %s\n", tested_programs_problem().c_str());
    std::exit(1);
  }
};

}  // namespace

std::string tested_program(const std::string& name, const std::string& built) {
  static const bool registered = [] {
    testing::AddGlobalTestEnvironment(new TestedPrograms);
    return true;
  }();
  static_cast<void>(registered);
  const char* directory = std::getenv("READMEACTION_TEST_PROGRAMS");
  if (directory == nullptr) return built;
  const std::string program = std::string(directory) + "/" + name;
  std::string problem;
  if (*directory == '\0') {
    problem = "READMEACTION_TEST_PROGRAMS is set but empty: it names no directory of the programs";
  } else if (::access(program.c_str(), X_OK) != 0) {
    problem = "READMEACTION_TEST_PROGRAMS=" + std::string(directory) + " holds no program " + name +
              " to run: " + std::strerror(errno);
  }
  // The first program's problem is the one told.
  if (tested_programs_problem().empty()) tested_programs_problem() = problem;
  return program;
}

bool programs_on_musl() {
#ifdef __linux__
  static const bool on_musl = [] {
    if (::access(readme_action_report_program.c_str(), R_OK) != 0) return false;
    return read_file(readme_action_report_program).find("GLIBC") == std::string::npos;
  }();
  return on_musl;
#else
  return false;
#endif
}

std::string platform_reason(int error_number) {
  return words_of(error_number, programs_on_musl() ? CLibrary::musl : own_c_library);
}

std::string own_c_library_reason(int error_number) {
  return words_of(error_number, own_c_library);
}

void expect_success(const RunResult& result, const std::string& standard_error) {
  EXPECT_FALSE(result.timed_out) << "the program did not end in time";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_EQ(result.standard_error, standard_error);
}

namespace {

// The lines of a source file of the project, numbered from 1 (empty where it cannot be read).
std::vector<std::string> source_lines(const std::string& file) {
  std::vector<std::string> lines{""};
  std::ifstream source(std::string(READMEACTION_SOURCE_DIR) + "/" + file);
  for (std::string line; std::getline(source, line);) lines.push_back(line);
  return lines;
}

// Why the place "FUNCTION at FILE:LINE" is not one where FUNCTION makes the call `call` (any
// call where `call` is empty), or empty where it is: the line holds such a call outside a comment,
// and the definition it lies in, the nearest line above it that begins in the first column, names
// FUNCTION. The numbers are read from the source, never written into the tests.
std::string place_fault(const std::string& function, const std::string& file, std::size_t line,
                        const std::string& call) {
  const std::vector<std::string> lines = source_lines(file);
  const std::string where = function + " at " + file + ":" + std::to_string(line);
  if (line == 0 || line >= lines.size()) return where + ": the file has no such line";
  const std::string code = lines[line].substr(0, lines[line].find("//"));
  static const std::regex named_call("[A-Za-z_][A-Za-z_0-9]*\\(");
  if (call.empty() ? !std::regex_search(code, named_call)
                   : code.find(call + "(") == std::string::npos) {
    return where + ": the line holds no call" + (call.empty() ? "" : " of " + call) + ": " +
           lines[line];
  }
  for (std::size_t above = line; above > 0; --above) {
    const std::string& text = lines[above];
    if (text.empty() || text[0] == ' ' || text[0] == '#' || text[0] == '}' ||
        text.starts_with("//")) {
      continue;
    }
    std::smatch match;
    if (!std::regex_search(text, match, named_call) || match.str() != function + "(") {
      return where + ": the line lies in another definition: " + text;
    }
    return "";
  }
  return where + ": the line lies in no definition";
}

}  // namespace

std::string trace_fault(const std::string& lines) {
  static const std::regex trace(
      "found in ([A-Za-z_][A-Za-z_0-9:]*) at (_examples/actions/write_a_readme/[a-z_]+\\.cpp):"
      "([0-9]+)\n"
      "stopped in ([A-Za-z_][A-Za-z_0-9:]*) at (_examples/actions/write_a_readme/[a-z_]+\\.cpp):"
      "([0-9]+)\n");
  std::smatch match;
  if (!std::regex_match(lines, match, trace)) return "not two trace lines: " + lines;
  const std::string found = place_fault(match[1], match[2], std::stoul(match[3]), "");
  if (!found.empty()) return "found in " + found;
  const std::string stopped = place_fault(match[4], match[5], std::stoul(match[6]), "fatal_stop");
  return stopped.empty() ? "" : "stopped in " + stopped;
}

void expect_panic(const RunResult& result, const std::string& text, const std::string& before) {
  EXPECT_FALSE(result.timed_out) << "the program did not end in time";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
  const std::string head = before + "panic: " + text + "\n\n";
  ASSERT_EQ(result.standard_error.substr(0, head.size()), head) << result.standard_error;
  EXPECT_EQ(trace_fault(result.standard_error.substr(head.size())), "") << result.standard_error;
}

}  // namespace readme_test
