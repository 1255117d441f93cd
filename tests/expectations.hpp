// What every run must show, checked the same way in every test.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {

// The program named `name` that the suite runs: in the directory READMEACTION_TEST_PROGRAMS names
// where it is set, else this build's (`built`). Where the setting names no directory, or one
// without both programs, every test of the run fails at its start, saying so.
std::string tested_program(const std::string& name, const std::string& built);

inline const std::string readme_action_program =
    tested_program("readme_action", READMEACTION_PROGRAM);
inline const std::string readme_action_report_program =
    tested_program("readme_action_report", READMEACTION_REPORT_PROGRAM);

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

// Whether the programs the suite runs are on musl: on Linux, programs that do not name glibc
// (glibc leaves its name in every program linked against it: its symbol versions in a dynamic
// one, GLIBC_TUNABLES in a static one), as the release archives' static programs are.
bool programs_on_musl();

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

// Why `lines` are not the trace lines that follow a panic's blank line, or empty where they are:
// where the failure was found, then where the run was stopped, each naming a function and a source
// file of the project, relative to the source tree, with a line number; the line found holds a
// call, the line stopped a call of the fatal stop, each inside the function its line names, as
// the source itself shows.
std::string trace_fault(const std::string& lines);

}  // namespace readme_test
