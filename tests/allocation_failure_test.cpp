// Both programs with memory running out at every point of a run: for every N, the Nth allocation
// fails alone, and then every allocation from the Nth on. Each run must end as a normal run or
// in one panic for want of memory; never in an abort, a signal or a torn report.
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "expectations.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;

#ifdef ALLOCATION_FAILURE_LIBRARY
const std::string interposer = ALLOCATION_FAILURE_LIBRARY;
#else
const std::string interposer;
#endif

const std::vector<Variant> variants =
    variants_of(dynamic_readme_action_program, dynamic_report_program);

// The letters of the names of the entries beside README.md: after its "R", in byte order.
constexpr std::string_view letters = "STUVWabcdefghijklmnopqrstuvwxyz";

// A directory whose listing grows its storage several times, with a subdirectory passed over.
// Each name is nine letters, ten bytes with its end as README.md's are, and the 32 of them fill
// the names' storage exactly at its last growth (10, 20, 40 ... 320 bytes): the padding that the
// sort puts after the last name needs one more allocation.
void fill(const ScratchDirectory& directory) {
  fs::create_directory(directory / "subdirectory");
  for (const char name : letters) {
    write_file(directory / std::string(9, name), std::string(static_cast<std::size_t>(name), name));
  }
}

std::string whole_report(const Variant& variant, const std::string& path) {
  if (!variant.report) return {};
  std::string report = "ran stuff\n# Readme\n";
  for (const char name : letters) {
    report += std::string(static_cast<std::size_t>(name), name) + "\n";
  }
  return report + path + "\n";
}

struct Outcome {
  RunResult result;
  std::string path;
  std::string readme;
};

Outcome run_failing(const Variant& variant, unsigned long at, bool from_then_on,
                    const std::string& count_file = "") {
  ScratchDirectory directory;
  fill(directory);
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer},
                         {"READMEACTION_FAIL_ALLOCATION", std::to_string(at)},
                         {"READMEACTION_FAIL_MODE", from_then_on ? "from" : "once"}};
  if (!count_file.empty())
    options.environment.emplace_back("READMEACTION_ALLOCATION_COUNT", count_file);
  if (!variant.pwd_set) options.environment.emplace_back("PWD", std::nullopt);
  Outcome outcome{run_program(*variant.program, directory.path(), options), directory.path(), ""};
  outcome.readme =
      fs::exists(directory / "README.md") ? read_file(directory / "README.md") : "<missing>";
  return outcome;
}

void check(const Variant& variant, const Outcome& outcome) {
  const RunResult& result = outcome.result;
  const std::string whole = whole_report(variant, outcome.path);
  ASSERT_FALSE(result.timed_out) << "hung";
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal << ": "
                             << result.standard_error;
  EXPECT_EQ(result.standard_output, "");
  if (result.exit_status == 0) {
    EXPECT_EQ(result.standard_error, whole);
    EXPECT_EQ(outcome.readme, "# Readme");
    return;
  }
  ASSERT_EQ(result.exit_status, 2) << result.standard_error;
  const std::string& err = result.standard_error;
  const std::size_t panic = err.find("panic: ");
  ASSERT_NE(panic, std::string::npos) << err;
  EXPECT_EQ(err.find("panic: ", panic + 1), std::string::npos) << "more than one panic: " << err;
  EXPECT_EQ(whole.substr(0, panic), err.substr(0, panic)) << "the report before the panic";
  const std::size_t line_end = err.find('\n', panic);
  ASSERT_NE(line_end, std::string::npos) << err;
  const std::string text = err.substr(panic, line_end - panic);
  // The operations and paths README lists for memory running out, and no other.
  std::set<std::string> listed = {"fdopendir .", "readdir .", "getwd", "read README.md"};
  for (const char name : letters) listed.insert("read " + std::string(9, name));
  const std::string reason = ": " + own_c_library_reason(ENOMEM);
  ASSERT_GE(text.size(), reason.size()) << text;
  EXPECT_EQ(text.substr(text.size() - reason.size()), reason) << text;
  EXPECT_TRUE(listed.contains(text.substr(7, text.size() - 7 - reason.size()))) << text;
  EXPECT_EQ(err.substr(line_end + 1, 1), "\n") << err;
  EXPECT_EQ(trace_fault(err.substr(line_end + 2)), "") << err;
}

class AllocationFailure : public testing::TestWithParam<Variant> {};

// The programs have no static initialisers and link none of the C++ runtime, whose start-up would
// allocate (libstdc++'s emergency exception pool): nothing allocates before main.
TEST_P(AllocationFailure, NothingBeforeMain) {
  if (const auto obstacle = preload_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  fill(directory);
  ScratchDirectory elsewhere;
  const std::string count_file = elsewhere / "count";
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer}, {"READMEACTION_COUNT_AT_MAIN", count_file}};
  if (!GetParam().pwd_set) options.environment.emplace_back("PWD", std::nullopt);
  expect_success(run_program(*GetParam().program, directory.path(), options),
                 GetParam().report ? whole_report(GetParam(), directory.path()) : "");
  ASSERT_TRUE(fs::exists(count_file)) << "main was never reached through __libc_start_main";
  EXPECT_EQ(read_file(count_file), "0");
}

TEST_P(AllocationFailure, AtEveryPointOfTheRun) {
  if (const auto obstacle = preload_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  const Variant& variant = GetParam();
  ScratchDirectory counts;
  const std::string count_file = counts / "count";
  // Failing allocation 0 fails none: the run that counts them.
  const Outcome counted = run_failing(variant, 0, false, count_file);
  ASSERT_EQ(counted.result.exit_status, 0) << counted.result.standard_error;
  ASSERT_EQ(counted.result.standard_error, whole_report(variant, counted.path));
  // The allocator writes the count as the process ends: no file, no allocator.
  ASSERT_TRUE(fs::exists(count_file)) << "the failing allocator was not loaded";
  const unsigned long total = std::stoul(read_file(count_file));
  bool some_failed = false;
  for (unsigned long at = 1; at <= total + 1; ++at) {
    for (const bool from_then_on : {false, true}) {
      SCOPED_TRACE("allocation " + std::to_string(at) + (from_then_on ? " on" : " alone"));
      const Outcome outcome = run_failing(variant, at, from_then_on);
      check(variant, outcome);
      some_failed = some_failed || outcome.result.exit_status == 2;
    }
  }
  if (variant.report) {
    EXPECT_TRUE(some_failed) << "no failed allocation was ever reported";
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, AllocationFailure, testing::ValuesIn(variants),
                         case_name<Variant>);

}  // namespace
}  // namespace readme_test
