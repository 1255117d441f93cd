// What readme_action_report waits for, and where each wait ends: a lease on an entry, an open
// that keeps being refused, and a standard error that refuses bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "expectations.hpp"
#include "mount_namespace.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef __linux__

// How many of the opens strace recorded in `trace` name `name`.
int opens_of(const std::string& trace, const std::string& name) {
  const std::string opens = read_file(trace);
  const std::string quoted = "\"" + name + "\"";
  int count = 0;
  for (auto at = opens.find(quoted); at != std::string::npos; at = opens.find(quoted, at + 1)) {
    ++count;
  }
  return count;
}

#ifdef INTERPOSED_CALLS_LIBRARY
const std::string interposer = INTERPOSED_CALLS_LIBRARY;
#else
const std::string interposer;
#endif

// Whether `options`' preparation, which mounts over the lease-break setting in a private mount
// namespace, can be made here: in a chroot, whose root is no mount point, it cannot.
bool can_prepare(const RunOptions& options) {
  const auto prepared = holds_in_child([&options] { return options.prepare_child() == 0; });
  return prepared && *prepared;
}
constexpr const char* setting_unmountable =
    "the lease-break setting cannot be mounted over in a private mount namespace here (a "
    "chroot's root is no mount point to make private)";

// strace runs the program, which the leak checker cannot then follow.
const std::pair<std::string, std::optional<std::string>> no_leak_check{"ASAN_OPTIONS",
                                                                       "detect_leaks=0"};

#endif

#ifdef F_SETLEASE

// A process that holds a write lease on a file. When another process opens the file, the system
// tells the holder to let go (SIGIO) and refuses that open while the lease is being broken; the
// holder keeps the lease `hold` longer, then lets go.
class LeaseHolder {
 public:
  LeaseHolder(const std::string& path, std::chrono::milliseconds hold) {
    int told[2];
    if (::pipe(told) != 0) {
      obstacle_ = std::string("pipe: ") + std::strerror(errno);
      return;
    }
    holder_ = ::fork();
    if (holder_ == 0) {
      ::close(told[0]);
      static volatile sig_atomic_t asked = 0;
      struct sigaction on_break{};
      on_break.sa_handler = [](int) { asked = 1; };
      sigemptyset(&on_break.sa_mask);
      ::sigaction(SIGIO, &on_break, nullptr);
      const int descriptor = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      const int taken = descriptor >= 0 ? ::fcntl(descriptor, F_SETLEASE, F_WRLCK) : -1;
      const int answer = taken == 0 ? 0 : errno;
      if (::write(told[1], &answer, sizeof answer) != sizeof answer || taken != 0) ::_exit(1);
      for (int waited = 0; asked == 0 && waited < 2000; ++waited) ::usleep(10000);
      if (asked == 0) ::_exit(1);
      ::usleep(static_cast<useconds_t>(hold.count() * 1000));
      ::_exit(::fcntl(descriptor, F_SETLEASE, F_UNLCK) == 0 ? 0 : 1);
    }
    ::close(told[1]);
    int answer = -1;
    const auto got = holder_ > 0 ? ::read(told[0], &answer, sizeof answer) : -1;
    ::close(told[0]);
    if (got != static_cast<ssize_t>(sizeof answer) || answer != 0) {
      obstacle_ = std::string("a write lease cannot be taken here: ") +
                  (answer > 0 ? std::strerror(answer) : "the holder did not start");
    }
  }

  ~LeaseHolder() {
    if (holder_ <= 0) return;
    ::kill(holder_, SIGKILL);
    ::waitpid(holder_, nullptr, 0);
  }

  LeaseHolder(const LeaseHolder&) = delete;
  LeaseHolder& operator=(const LeaseHolder&) = delete;

  [[nodiscard]] const std::string& obstacle() const { return obstacle_; }

  // Whether the holder was asked to let go, and did.
  bool let_go() {
    int status = 0;
    const bool ended = ::waitpid(holder_, &status, 0) == holder_;
    holder_ = -1;
    return ended && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  pid_t holder_ = -1;
  std::string obstacle_;
};

#endif

// A blocking open waits until a lease is broken, and so must the report, however long the holder
// keeps it (here 1.5 s, while the system would break it after its lease-break time). Traced, the
// opens it makes meanwhile are counted: its waits must grow, to a cap, so that they stay few and
// never spin.
class HeldLease : public testing::TestWithParam<bool> {};

TEST_P(HeldLease, IsWaitedForWithFewOpensAndTheFileRead) {
#ifndef F_SETLEASE
  GTEST_SKIP() << "leases are Linux's";
#else
  const bool traced = GetParam();
  if (traced) {
    if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  }
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  const std::string leased = directory / "leased";
  write_file(leased, "read once the lease is broken");
  LeaseHolder holder(leased, 1500ms);
  if (!holder.obstacle().empty()) GTEST_SKIP() << holder.obstacle();
  const std::string trace = elsewhere / "trace";
  RunOptions options;
  if (traced) {
    options.wrapper = {"/usr/bin/strace",   "-f", "-qq", "-e",
                       "trace=open,openat", "-o", trace, "--"};
    options.environment = {no_leak_check};
  }
  expect_success(
      run_report(directory, options),
      marker + readme_dump + "read once the lease is broken\n" + directory.path() + "\n");
  EXPECT_TRUE(holder.let_go()) << "the holder was never asked to let go";
  if (traced) {
    // Waits of 1, 2, 4 … ms up to 64 ms make about 30 opens in 1.5 s; waits that never grow or
    // that spin past their cap make hundreds.
    const int opens = opens_of(trace, "leased");
    EXPECT_GE(opens, 2) << "the open was never refused: " << read_file(trace);
    EXPECT_LE(opens, 60) << "the report kept opening the leased file";
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldLease, testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "Traced" : "Untraced");
});

// An open refused time after time without a lease behind it (a file server may answer so) must
// end: once any lease would have been broken, the refusal is the run's panic. The system's
// lease-break time is made 10 s for this run alone, by a file mounted over the setting in a
// private mount namespace, and strace refuses every open of the entry: the panic comes no sooner
// than those 10 s (a setting misread by a digit would give it sooner), and well before the usual
// 45 s.
TEST(Report, StopsAtAnOpenRefusedLongerThanAnyLease) {
#ifndef __linux__
  GTEST_SKIP() << "the lease-break time is Linux's setting";
#else
  if (::geteuid() != 0) {
    GTEST_SKIP() << "mounting over the system's lease-break time needs root; the system's own "
                    "45 s would make the run last nearly a minute";
  }
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  write_file(directory / "a", "first");
  write_file(directory / "stuck", "never shown");
  write_file(directory / "z", "never reached");
  const std::string setting = elsewhere / "lease-break-time";
  write_file(setting, "10\n");
  const std::string trace = elsewhere / "trace";
  RunOptions options = injected_for_path("open,openat", "open,openat:error=EAGAIN", "stuck", trace);
  options.deadline = 40s;
  options.prepare_child = [setting] {
    return bind_file_privately(setting, "/proc/sys/fs/lease-break-time");
  };
  if (!can_prepare(options)) GTEST_SKIP() << setting_unmountable;
  const auto started = std::chrono::steady_clock::now();
  RunResult result = run_report(directory, options);
  const auto took = std::chrono::steady_clock::now() - started;
  drop_tracer_notice(result);
  expect_panic(result, "open stuck: resource temporarily unavailable",
               marker + readme_dump + "first\n");
  // The refusals are waited out past the lease-break time, not given up at the first few.
  EXPECT_GE(took, 10s);
  EXPECT_GE(opens_of(trace, "stuck"), 10) << read_file(trace);
#endif
}

// Where the lease-break setting cannot be read, or says nothing, the usual 45 s stand: a holder
// that lets go after 8 s is waited for, and the file read. Each row hides the setting from this
// run alone, in a private mount namespace.
struct HiddenSetting {
  const char* name;
  // A file mounted over the setting, or nullptr for an empty tmpfs over the whole of
  // /proc/sys/fs.
  const char* shown_instead;
};

class LeaseBreakSettingHidden : public testing::TestWithParam<HiddenSetting> {};

TEST_P(LeaseBreakSettingHidden, LeavesTheUsualTime) {
#ifndef F_SETLEASE
  GTEST_SKIP() << "leases are Linux's";
#else
  if (::geteuid() != 0) GTEST_SKIP() << "hiding the system's lease-break time needs root";
  if (std::stoi(read_file("/proc/sys/fs/lease-break-time")) < 10) {
    GTEST_SKIP() << "the system breaks a lease before the holder would let it go";
  }
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  const std::string leased = directory / "leased";
  write_file(leased, "read once the lease is given up");
  const std::string setting = elsewhere / "lease-break-time";
  RunOptions options;
  options.deadline = 30s;
  if (const char* shown = GetParam().shown_instead; shown != nullptr) {
    write_file(setting, shown);
    options.prepare_child = [setting] {
      return bind_file_privately(setting, "/proc/sys/fs/lease-break-time");
    };
  } else {
    options.prepare_child = [] { return mount_private_tmpfs("/proc/sys/fs"); };
  }
  if (!can_prepare(options)) GTEST_SKIP() << setting_unmountable;
  LeaseHolder holder(leased, 8000ms);
  if (!holder.obstacle().empty()) GTEST_SKIP() << holder.obstacle();
  expect_success(
      run_report(directory, options),
      marker + readme_dump + "read once the lease is given up\n" + directory.path() + "\n");
  EXPECT_TRUE(holder.let_go()) << "the holder was never asked to let go";
#endif
}

INSTANTIATE_TEST_SUITE_P(Settings, LeaseBreakSettingHidden,
                         testing::Values(HiddenSetting{"Missing", nullptr},
                                         HiddenSetting{"Empty", ""},
                                         HiddenSetting{"WithoutDigits", "soon\n"}),
                         case_name<HiddenSetting>);

// The wait for a lease is timed on a clock that only moves forward at its own pace: the time of
// day, stepped by hours at every reading (an administrator's or NTP's step, made here by calls
// changed through LD_PRELOAD), neither ends it early nor makes it longer.
TEST(Report, WaitsForALeaseWhateverTheTimeOfDayDoes) {
#ifndef F_SETLEASE
  GTEST_SKIP() << "leases are Linux's";
#else
  if (const auto obstacle = preload_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  const std::string leased = directory / "leased";
  write_file(leased, "read once the lease is broken");
  LeaseHolder holder(leased, 1500ms);
  if (!holder.obstacle().empty()) GTEST_SKIP() << holder.obstacle();
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer}, {"READMEACTION_CLOCK_STEP_S", "3600"}};
  expect_success(
      run_program(dynamic_report_program, directory.path(), options),
      marker + readme_dump + "read once the lease is broken\n" + directory.path() + "\n");
  EXPECT_TRUE(holder.let_go()) << "the holder was never asked to let go";
#endif
}

// An eventfd whose counter is one short of full: the system calls it writable, and it refuses
// every write of eight bytes, time after time (a write of another size fails at once). Such a
// standard error is given up once in a run: the report's later pieces, the 8-byte entries among
// them, are skipped at once, and a panic still ends the run with its status.
struct TakesNothing {
  const char* name;
  bool ends_in_a_loop;  // the run panics after its entries
};

class StandardErrorTakingNothing : public testing::TestWithParam<TakesNothing> {};

TEST_P(StandardErrorTakingNothing, IsGivenUpOnceInARun) {
#ifndef __linux__
  GTEST_SKIP() << "eventfd is Linux's";
#else
  const TakesNothing& row = GetParam();
  ScratchDirectory directory;
  for (int entry = 0; entry < 1000; ++entry) {
    write_file(directory / ("entry" + std::to_string(entry)), "8 bytes.");
  }
  if (row.ends_in_a_loop) fs::create_symlink("zz-loop", directory / "zz-loop");
  RunOptions options;
  // A wait of about a second for each of the report's pieces would take minutes.
  options.deadline = 20s;
  options.prepare_child = [] {
    const int counter = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    const std::uint64_t nearly_full = 0xfffffffffffffffdu;
    if (counter < 0 || ::write(counter, &nearly_full, sizeof nearly_full) < 0) return errno;
    return ::dup2(counter, STDERR_FILENO) < 0 ? errno : 0;
  };
  const RunResult result = run_report(directory, options);
  EXPECT_FALSE(result.timed_out) << "the report kept trying to write";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, row.ends_in_a_loop ? 2 : 0);
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, StandardErrorTakingNothing,
                         testing::Values(TakesNothing{"ThousandEntries", false},
                                         TakesNothing{"PanicAfterThem", true}),
                         case_name<TakesNothing>);

// A standard error left in non-blocking mode, and where the system lets the test make it so, a
// pipe of one page: the pipe is full thousands of times over, and each time the report waits for
// room as a blocking write would.
TEST(Report, WaitsForANonBlockingStandardErrorInsteadOfLosingTheReport) {
  ScratchDirectory directory;
  std::string content(8 << 20, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i % 253);
  write_file(directory / "large", content);
  RunOptions options;
  options.standard_error = StandardError::non_blocking;
#ifdef F_SETPIPE_SZ
  options.prepare_child = [] {
    return ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, 4096) >= 0 ? 0 : errno;
  };
#endif
  const RunResult result = run_report(directory, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.standard_error ==
              marker + readme_dump + content + "\n" + directory.path() + "\n")
      << "got " << result.standard_error.size() << " bytes";
}

}  // namespace
}  // namespace readme_test
