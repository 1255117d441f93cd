// Both programs with their real system calls made to fail, one occurrence at a time: strace
// injects EIO or EINTR into the Nth call of each kind the programs make. Every run must end in
// the normal result or in exactly one clear panic; an interrupted call must never end the run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "expectations.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;

// The calls the programs make themselves, under the names they have on the supported systems.
const std::set<std::string> injected_calls = {
    "open",    "openat",     "read",       "write",     "writev",  "close",  "fcntl",
    "fcntl64", "getdents64", "getdents",   "fstat",     "fstat64", "stat",   "stat64",
    "lstat",   "lstat64",    "newfstatat", "fstatat64", "statx",   "getcwd", "rt_sigaction"};

// The calls whose failure the programs always report.
const std::set<std::string> reported_calls = {"open",       "openat",   "read",
                                              "getdents64", "getdents", "getcwd",
                                              "fcntl",      "fcntl64",  "rt_sigaction"};

// What a run may not be told apart from: the operations that a panic may name.
const std::set<std::string> operations = {"open",  "read",      "write",     "close",
                                          "stat",  "lstat",     "fdopendir", "readdir",
                                          "getwd", "sigaction", "fcntl"};

const std::vector<Variant> variants =
    variants_of(readme_action_program, readme_action_report_program);

struct Traced {
  RunResult result;
  std::string readme;  // "<missing>" when there is none
  std::string path;
  std::vector<std::string> calls;  // the names of the calls made, in order
  std::size_t main_starts = 0;     // the index in `calls` of main's first call
  int readme_close = 0;            // which close (1-based) closed README.md, 0 for none
  // The occurrences (name, 1-based ordinal) that the C library makes inside another call, not the
  // program: fcntl but for the commands the program gives (musl's open and fdopendir, and
  // glibc's fdopendir, make fcntl calls of their own, and each handles their failure its way).
  std::set<std::pair<std::string, int>> library_calls;
};

// Each run in its own fresh directory: a file and a subdirectory beside the README.md to come,
// and enough subdirectories with long names that the system hands out the listing in several
// batches (some 32 KiB each), so that a later batch fails too.
Traced run_traced(const Variant& variant, const std::string& inject) {
  ScratchDirectory directory;
  ScratchDirectory traces;
  write_file(directory / "file", "file content\n");
  fs::create_directory(directory / "subdirectory");
  write_file(directory / "subdirectory/inner", "never shown");
  for (int i = 100; i < 260; ++i) {
    fs::create_directory(directory / (std::string(240, 'd') + std::to_string(i)));
  }

  const std::string trace = traces / "trace";
  RunOptions options;
  options.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", trace};
  if (!inject.empty()) options.wrapper.push_back("--inject=" + inject);
  options.wrapper.push_back("--");
  // The leak checker cannot work under a tracer.
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  if (!variant.pwd_set) options.environment.emplace_back("PWD", std::nullopt);
  options.deadline = std::chrono::seconds(30);

  Traced traced;
  traced.result = run_program(*variant.program, directory.path(), options);
  traced.path = directory.path();
  traced.readme = fs::exists(fs::symlink_status(directory / "README.md"))
                      ? read_file(directory / "README.md")
                      : "<missing>";
  static const std::regex call("^[0-9]+ +([a-z_0-9]+)\\(");
  static const std::regex readme_open("\"README\\.md\", .*\\) = ([0-9]+)$");
  static const std::regex closed("^[0-9]+ +close\\(([0-9]+)\\)");
  std::string readme_descriptor;
  int closes = 0;
  std::map<std::string, int> seen;
  std::string text = read_file(trace);
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t end = text.find('\n', begin);
    const std::string line = text.substr(begin, end - begin);
    begin = end == std::string::npos ? text.size() : end + 1;
    std::smatch match;
    if (!std::regex_search(line, match, call)) continue;
    // The first thing main does is to ignore SIGPIPE; what the loader or a sanitizer's runtime
    // does before that is not the program's.
    if (traced.main_starts == 0 &&
        line.find("rt_sigaction(SIGPIPE, {sa_handler=SIG_IGN") != std::string::npos) {
      traced.main_starts = traced.calls.size();
    }
    traced.calls.push_back(match[1]);
    const int ordinal = ++seen[match[1]];
    if ((match[1] == "fcntl" || match[1] == "fcntl64") &&
        line.find("F_DUPFD_CLOEXEC") == std::string::npos &&
        line.find("F_GETPIPE_SZ") == std::string::npos &&
        line.find("F_SETPIPE_SZ") == std::string::npos) {
      traced.library_calls.emplace(match[1], ordinal);
    }
    std::smatch detail;
    if (readme_descriptor.empty() && std::regex_search(line, detail, readme_open)) {
      readme_descriptor = detail[1];
    }
    if (match[1] == "close") {
      ++closes;
      if (traced.readme_close == 0 && std::regex_search(line, detail, closed) &&
          detail[1] == readme_descriptor) {
        traced.readme_close = closes;
      }
    }
  }
  return traced;
}

// The pieces of the normal report, each written with a write of its own.
std::vector<std::string> report_pieces(const Variant& variant, const std::string& path) {
  if (!variant.report) return {};
  return {"ran stuff\n", "# Readme", "\n", "file content\n", "\n", path, "\n"};
}

// The pieces one after the other, but for the one at `left_out` where one is named.
std::string joined(const std::vector<std::string>& pieces,
                   std::size_t left_out = std::string::npos) {
  std::string text;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i != left_out) text += pieces[i];
  }
  return text;
}

// The occurrences (1-based, as strace counts them) of each injected call made from the start of
// main on.
std::map<std::string, std::vector<int>> occurrences(const Traced& traced) {
  std::map<std::string, int> seen;
  std::map<std::string, std::vector<int>> found;
  for (std::size_t i = 0; i < traced.calls.size(); ++i) {
    const std::string& name = traced.calls[i];
    const int ordinal = ++seen[name];
    if (i >= traced.main_starts && injected_calls.contains(name)) found[name].push_back(ordinal);
  }
  return found;
}

void check_run(const Variant& variant, const std::string& call, int ordinal, int error_number,
               const Traced& baseline, const Traced& run) {
  const std::string where =
      call + " #" + std::to_string(ordinal) + (error_number == EINTR ? " EINTR" : " EIO");
  SCOPED_TRACE(where);
  const bool own = !baseline.library_calls.contains({call, ordinal});
  const RunResult& result = run.result;
  ASSERT_FALSE(result.timed_out) << "hung";
  ASSERT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.standard_output, "");
  const std::vector<std::string> pieces = report_pieces(variant, run.path);
  const std::string normal = joined(pieces);

  auto count = [&](const std::vector<std::string>& calls) {
    return std::count(calls.begin(), calls.end(), call);
  };
  // An interruption of a call that the C library makes inside another is its to handle; musl's
  // fdopendir takes it for a bad descriptor (the kernel never interrupts that fcntl), and the run
  // then ends in the panic checked below.
  if (error_number == EINTR && (own || result.exit_status == 0)) {
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
    EXPECT_EQ(run.readme, "# Readme");
    EXPECT_EQ(result.standard_error, normal);
    // Tried again (a library call such as fdopendir may repeat more than the one call), but
    // for close, which must never be. A call the C library makes inside another is its to
    // handle: glibc's fdopendir fails and is tried again, musl's ignores it.
    if (call == "close") {
      EXPECT_EQ(count(run.calls), count(baseline.calls));
    } else if (own) {
      EXPECT_GT(count(run.calls), count(baseline.calls));
    }
    return;
  }

  // The close of the one file written may be where its content was lost; closes of what was only
  // read change nothing.
  if (call == "close" && ordinal == baseline.readme_close) {
    expect_panic(result, "close README.md: " + platform_reason(EIO));
    return;
  }
  // Below, a run that ended normally must show the whole report.
  if (call == "close") {
    EXPECT_EQ(result.exit_status, 0) << result.standard_error;
  }
  // A failure of one of these calls of the program's own is reported, never read on or passed
  // over (the failed look before an entry's open, a failed status of PWD and a failed write to
  // standard error are not).
  if (own && reported_calls.contains(call)) {
    ASSERT_EQ(result.exit_status, 2) << "the failure was not reported: " << result.standard_error;
  }

  if (result.exit_status == 0) {
    EXPECT_EQ(run.readme, "# Readme");
    bool matches = result.standard_error == normal;
    // A failed write to standard error loses that piece alone.
    for (std::size_t i = 0; call == "writev" && !matches && i < pieces.size(); ++i) {
      matches = result.standard_error == joined(pieces, i);
    }
    EXPECT_TRUE(matches) << result.standard_error;
    return;
  }

  ASSERT_EQ(result.exit_status, 2) << result.standard_error;
  const std::string& err = result.standard_error;
  const std::size_t panic = err.find("panic: ");
  ASSERT_NE(panic, std::string::npos) << err;
  EXPECT_EQ(normal.substr(0, panic), err.substr(0, panic)) << "the report before the panic";
  const std::size_t line_end = err.find('\n', panic);
  ASSERT_NE(line_end, std::string::npos);
  const std::string text = err.substr(panic + 7, line_end - panic - 7);
  // A call the C library makes inside another fails that one with the library's own reason
  // (musl's fdopendir: "bad file descriptor").
  const std::string reason = ": " + platform_reason(EIO);
  if (own) {
    ASSERT_GE(text.size(), reason.size());
    EXPECT_EQ(text.substr(text.size() - reason.size()), reason) << text;
  }
  const std::string operation = text.substr(0, text.find_first_of(" :"));
  EXPECT_TRUE(operations.contains(operation)) << text;
  EXPECT_EQ(err.substr(line_end + 1, 1), "\n");
  EXPECT_EQ(trace_fault(err.substr(line_end + 2)), "") << err;
  // The README is as it was, truncated by a failed write, or whole: never anything else.
  EXPECT_TRUE(run.readme == "<missing>" || run.readme == "" || run.readme == "# Readme")
      << run.readme;
}

class FaultInjection : public testing::TestWithParam<std::tuple<Variant, int>> {};

TEST_P(FaultInjection, EveryCallFailingInTurn) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  const auto& [variant, error_number] = GetParam();
  const Traced baseline = run_traced(variant, "");
  ASSERT_EQ(baseline.result.exit_status, 0) << baseline.result.standard_error;
  ASSERT_EQ(baseline.result.standard_error, joined(report_pieces(variant, baseline.path)));
  ASSERT_GT(baseline.main_starts, 0u) << "the start of main was not seen in the trace";
  ASSERT_GT(baseline.readme_close, 0) << "the close of README.md was not seen in the trace";
  if (variant.report) {
    const auto batches = std::count(baseline.calls.begin(), baseline.calls.end(), "getdents64") +
                         std::count(baseline.calls.begin(), baseline.calls.end(), "getdents");
    EXPECT_GT(batches, 2) << "the listing came in one batch";
  }
  const auto calls = occurrences(baseline);
  ASSERT_FALSE(calls.empty()) << "no call of the program was seen";
  for (const auto& [call, ordinals] : calls) {
    for (const int ordinal : ordinals) {
      const std::string inject = call + ":error=" + (error_number == EINTR ? "EINTR" : "EIO") +
                                 ":when=" + std::to_string(ordinal);
      check_run(variant, call, ordinal, error_number, baseline, run_traced(variant, inject));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Programs, FaultInjection,
                         testing::Combine(testing::ValuesIn(variants), testing::Values(EIO, EINTR)),
                         [](const auto& row) {
                           return std::string(std::get<0>(row.param).name) +
                                  (std::get<1>(row.param) == EINTR ? "_EINTR" : "_EIO");
                         });

}  // namespace
}  // namespace readme_test
