// What every run must show, checked the same way in every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {

inline const std::string readme_action_program = READMEACTION_PROGRAM;
inline const std::string readme_action_report_program = READMEACTION_REPORT_PROGRAM;

// The report's first line, and README.md as the report shows it.
inline const std::string marker = "ran stuff\n";
inline const std::string readme_dump = "# Readme\n";

inline RunResult run_report(const ScratchDirectory& directory, const RunOptions& options = {}) {
  return run_program(readme_action_report_program, directory.path(), options);
}

// Names a parameterised case after the `name` of its table row.
template <class Row>
std::string case_name(const testing::TestParamInfo<Row>& row) {
  return row.param.name;
}

// The runs the fault-injection suites try: readme_action, and the report with PWD set and unset.
struct Variant {
  const char* name;
  const std::string* program;
  bool report;
  bool pwd_set;
};

inline std::vector<Variant> variants_of(const std::string& readme_action,
                                        const std::string& report) {
  return {{"ReadmeAction", &readme_action, false, true},
          {"ReportWithPwd", &report, true, true},
          {"ReportWithoutPwd", &report, true, false}};
}

// Whether the programs run on musl: built for it, or the static programs on musl that a suite
// built on glibc runs.
#if defined(READMEACTION_PROGRAMS_ON_MUSL) || (defined(__linux__) && !defined(__GLIBC__))
inline constexpr bool programs_on_musl = true;
#else
inline constexpr bool programs_on_musl = false;
#endif

// The reason a message gives for `error_number` where the programs' C library words it, as
// expectations.cpp writes out glibc's, musl's and macOS's words (a number it has none for fails
// the test).
std::string platform_reason(int error_number);
// The same, in the words of the suite's own C library, which the programs' dynamic builds load.
std::string own_c_library_reason(int error_number);

// Exit status 0, nothing on standard output, exactly `standard_error` on standard error.
void expect_success(const RunResult& result, const std::string& standard_error = "");

// Exit status 2, nothing on standard output, and on standard error `before` (what the run wrote
// before it failed), then "panic: TEXT", a line end, a blank line and the trace lines.
void expect_panic(const RunResult& result, const std::string& text, const std::string& before = "");

// The trace lines that follow a panic's blank line: where the failure was found, then where the
// run was stopped, each naming a function and a source file of the project, relative to the
// source tree, with a line number.
bool is_trace(const std::string& lines);

}  // namespace readme_test
