// What readme_action_report waits for, and where each wait ends: a lease on an entry, and a
// standard error that refuses bytes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#ifdef __linux__
#include <sys/eventfd.h>
#endif
#include <sys/wait.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "expectations.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef __linux__

// The lines of the opens strace recorded in `trace` that name `name`.
std::vector<std::string> opens_of(const std::string& trace, const std::string& name) {
  std::istringstream lines(read_file(trace));
  const std::string quoted = "\"" + name + "\"";
  std::vector<std::string> opens;
  for (std::string line; std::getline(lines, line);) {
    if (line.find(quoted) != std::string::npos) opens.push_back(line);
  }
  return opens;
}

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
// keeps it (here 1.5 s, while the system would break it after its lease-break time). Traced, its
// opens show how: one refused for now, then opens in blocking mode, which the system holds, each
// but the last interrupted by the second's tick that looks at the entry again.
class HeldLease : public testing::TestWithParam<bool> {};

TEST_P(HeldLease, IsWaitedForByTheSystemAndTheFileRead) {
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
    // The non-blocking open, refused, then blocking opens, which the system held: 1.5 s of them,
    // the first interrupted after a second, the last taking the file.
    const std::vector<std::string> opens = opens_of(trace, "leased");
    ASSERT_GE(opens.size(), 3u) << read_file(trace);
    EXPECT_NE(opens[0].find("O_NONBLOCK"), std::string::npos) << opens[0];
    EXPECT_NE(opens[0].find("EAGAIN"), std::string::npos)
        << "the open was never refused: " << opens[0];
    for (std::size_t i = 1; i < opens.size(); ++i) {
      EXPECT_EQ(opens[i].find("O_NONBLOCK"), std::string::npos) << opens[i];
      EXPECT_EQ(opens[i].find("ERESTARTSYS") != std::string::npos, i + 1 < opens.size())
          << "only the last blocking open takes the file: " << opens[i];
    }
  }
#endif
}

INSTANTIATE_TEST_SUITE_P(Runs, HeldLease, testing::Bool(), [](const auto& row) {
  return std::string(row.param ? "Traced" : "Untraced");
});

// An eventfd as standard error: it takes a write of eight bytes while its counter has room for
// the value they make, and fails one of any other size at once (EINVAL); a counter one short of
// full is writable to the system, and refuses every write of eight bytes but a 1, time after
// time. Its counter leaves room for "# Readme" alone, up to one short of full, so that the report's
// first piece fails at once, the second fills it, and the entries' pieces ("8 bytes.") stall it. A
// failure at once loses its piece alone, and "# Readme" must reach the counter; a stall gives the
// stream up once in the run: the later pieces, the 8-byte entries among them, are skipped at once,
// and a panic still ends the run with its status.
struct TakesNothing {
  const char* name;
  bool ends_in_a_loop;  // the run panics after its entries
};

class StandardErrorTakingNothing : public testing::TestWithParam<TakesNothing> {};

TEST_P(StandardErrorTakingNothing, IsGivenUpOnceInARun) {
#ifndef __linux__
  GTEST_SKIP() << "eventfd is Linux's";
#else
  if (std::string_view(READMEACTION_EMULATOR) != "" && std::endian::native == std::endian::big) {
    GTEST_SKIP() << "qemu-user passes a writev to an eventfd on to the machine's kernel without "
                    "turning the value around for a big-endian target, so the counter does not "
                    "take the readme as the target's own kernel does";
  }
  const TakesNothing& row = GetParam();
  ScratchDirectory directory;
  for (int entry = 0; entry < 1000; ++entry) {
    write_file(directory / ("entry" + std::to_string(entry)), "8 bytes.");
  }
  if (row.ends_in_a_loop) fs::create_symlink("zz-loop", directory / "zz-loop");
  // One short of the largest value the counter holds, and the value of the readme's eight bytes.
  constexpr std::uint64_t nearly_full = 0xfffffffffffffffdu;
  std::uint64_t readme = 0;
  std::memcpy(&readme, "# Readme", sizeof readme);
  const int counter = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ASSERT_GE(counter, 0) << std::strerror(errno);
  const std::uint64_t room_for_the_readme = nearly_full - readme;
  ASSERT_EQ(::write(counter, &room_for_the_readme, sizeof room_for_the_readme), 8);
  RunOptions options;
  // A wait of about a second for each of the report's pieces would take minutes.
  options.deadline = 20s;
  options.prepare_child = [counter] { return ::dup2(counter, STDERR_FILENO) < 0 ? errno : 0; };
  const RunResult result = run_report(directory, options);
  std::uint64_t taken = 0;
  const ssize_t read = ::read(counter, &taken, sizeof taken);
  ::close(counter);
  EXPECT_FALSE(result.timed_out) << "the report kept trying to write";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, row.ends_in_a_loop ? 2 : 0);
  EXPECT_EQ(read, 8);
  EXPECT_EQ(taken, nearly_full) << "the stream was given up before \"# Readme\" was written to it";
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
