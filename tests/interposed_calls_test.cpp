// Faults that a run meets only by chance, made to happen at a known point by calls of the C
// library changed through LD_PRELOAD (interposed_calls.cpp): a standard error that takes part of
// the panic, or that refuses writes right after the system called it writable; a listing without
// the entries' types; a file that grows after its status was taken; a named pipe that takes an
// entry's name after the look before its open, or when its open is refused for now; a file system
// that refuses the reads of a non-blocking descriptor.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "expectations.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

#ifdef INTERPOSED_CALLS_LIBRARY
const std::string interposer = INTERPOSED_CALLS_LIBRARY;
#else
const std::string interposer;
#endif

RunResult run_interposed(const std::string& program, const ScratchDirectory& directory,
                         const std::string& setting, const std::string& value) {
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer}, {setting, value}};
  options.deadline = 10s;
  return run_program(program, directory.path(), options);
}

class InterposedCalls : public testing::Test {
 protected:
  void SetUp() override {
    if (const auto obstacle = preload_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  }
};

// readme_action's panic where README.md is a directory, with `setting` set to `value`.
void expect_readme_panic(const std::string& setting, const std::string& value) {
  ScratchDirectory directory;
  fs::create_directory(directory / "README.md");
  expect_panic(run_interposed(dynamic_readme_action_program, directory, setting, value),
               "open README.md: is a directory");
}

// The report of a directory holding one file, `name` with `content`, run with `setting` set to
// `value`: it must show `shown` for that file, or nothing when there is none.
void expect_report_of_one_file(const std::string& setting, const std::string& value,
                               const std::string& name, const std::string& content,
                               const std::optional<std::string>& shown) {
  ScratchDirectory directory;
  write_file(directory / name, content);
  expect_success(run_interposed(dynamic_report_program, directory, setting, value),
                 "ran stuff\n# Readme\n" + (shown ? *shown + "\n" : "") + directory.path() + "\n");
}

TEST_F(InterposedCalls, APanicCutShortIsContinuedWhereItStopped) {
  expect_readme_panic("READMEACTION_SHORT_WRITEV", "10");
}

// Another writer of a shared pipe may fill it between the program's wait and its write, time after
// time: the program waits again and loses nothing, in the report's writes and in the panic's.
TEST_F(InterposedCalls, AStandardErrorThatRefusesAfterItsWaitLosesNothing) {
  expect_report_of_one_file("READMEACTION_REFUSED_WRITES", "3", "text", "shown", "shown");
  expect_readme_panic("READMEACTION_REFUSED_WRITES", "3");
}

// A stream that refuses every write for 300 ms, however often it is tried, is well inside the
// second of refusals the program waits through: the whole report, and the whole panic.
TEST_F(InterposedCalls, AStandardErrorThatRefusesForAWhileLosesNothing) {
  expect_report_of_one_file("READMEACTION_REFUSED_FOR_MS", "300", "text", "shown", "shown");
  expect_readme_panic("READMEACTION_REFUSED_FOR_MS", "300");
}

// A stream that the system calls writable but that refuses every write is given up after about a
// second, once in a run: the report's later pieces are skipped at once, and the panic's own wait
// ends too, with the panic's exit status. The refusals show it: a second's worth for the report's
// first piece alone, and then some for the panic.
TEST_F(InterposedCalls, AStandardErrorThatRefusesEveryWriteIsGivenUpOnce) {
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  for (int entry = 0; entry < 100; ++entry) {
    write_file(directory / ("entry" + std::to_string(entry)), "content");
  }
  fs::create_symlink("zz-loop", directory / "zz-loop");
  const std::string log = elsewhere / "refusals";
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer},
                         {"READMEACTION_REFUSED_WRITES", "1000000000"},
                         {"READMEACTION_REFUSALS_LOG", log}};
  options.deadline = 10s;
  const RunResult result = run_program(dynamic_report_program, directory.path(), options);
  EXPECT_FALSE(result.timed_out) << "the program kept trying to write";
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
  const std::string refusals = fs::exists(log) ? read_file(log) : "";
  const auto of_the_report = std::count(refusals.begin(), refusals.end(), 'r');
  const auto of_the_panic = std::count(refusals.begin(), refusals.end(), 'p');
  // A second of refusals, one a millisecond: well under two seconds' worth, as more than one of
  // the report's pieces would take.
  EXPECT_GT(of_the_report, 100) << "the report gave the stream up before a second of refusals";
  EXPECT_LT(of_the_report, 1500) << "the report went on trying after a second of refusals";
  EXPECT_GT(of_the_panic, 100) << "the panic was not tried, or gave up at once";
}

// A large entry going out in thousands of short writes, every other write refused, each refusal
// right after a write that took bytes: the refusals do not add up to the second of them that
// gives a stream up, and the whole entry arrives.
TEST_F(InterposedCalls, AStandardErrorThatRefusesEveryOtherWriteLosesNothing) {
  std::string content(64 << 10, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>('a' + i % 26);
  expect_report_of_one_file("READMEACTION_REFUSE_EVERY_OTHER_WRITE", "16", "large", content,
                            content);
}

// A listing that gives no type, or a type beyond the seven kinds of file (a whiteout): each entry
// is looked at, by its whole name however long, and only directories are passed over.
class UntypedListing : public InterposedCalls, public testing::WithParamInterface<int> {};

TEST_P(UntypedListing, ReportsEveryEntryButDirectories) {
  ScratchDirectory directory;
  const std::string longest(255, 'n');
  write_file(directory / longest, "longest name");
  write_file(directory / "file", "file");
  fs::create_directory(directory / "subdirectory");
  fs::create_symlink("file", directory / "link");
  expect_success(run_interposed(dynamic_report_program, directory, "READMEACTION_ENTRY_TYPE",
                                std::to_string(GetParam())),
                 "ran stuff\n# Readme\nfile\nfile\nlongest name\n" + directory.path() + "\n");
}

// DT_UNKNOWN, DT_WHT, and a value no system gives.
INSTANTIATE_TEST_SUITE_P(Types, UntypedListing, testing::Values(0, 14, 42),
                         [](const auto& row) { return "Type" + std::to_string(row.param); });

TEST_F(InterposedCalls, AFileThatGrewSinceItsStatusIsReadToItsEnd) {
  const std::string content(1000, 'g');
  expect_report_of_one_file("READMEACTION_UNDERSTATED_SIZE", "5", "grown", content, content);
}

// The pipe comes after the look, so the open meets it: it must neither wait for a writer nor
// read the pipe as the entry's content.
TEST_F(InterposedCalls, ANamedPipeThatTookTheNameAtTheLastMomentIsPassedOver) {
  ScratchDirectory directory;
  write_file(directory / "swapped", "never shown");
  expect_success(
      run_interposed(dynamic_report_program, directory, "READMEACTION_SWAP_AFTER_STAT", "swapped"),
      "ran stuff\n# Readme\n" + directory.path() + "\n");
  EXPECT_TRUE(fs::is_fifo(directory / "swapped")) << "the interposed stat did not swap the file";
}

// An entry whose open is refused for now, as a lease's would be, and what takes its name: a named
// pipe at the refusal, a symbolic link to one, or a pipe right after the look that follows the
// refusal, in the instant before the blocking open that would wait for a writer for ever. Each
// is passed over, by that look or by the next one when a second of the wait interrupts the open,
// and the entries around it are reported; an entry that leads nowhere ends in its open's panic.
struct RefusedOpen {
  const char* name;
  const char* becomes;  // READMEACTION_REFUSED_BECOMES, or "" for nothing
  bool dangling;        // the entry is a link that leads nowhere
};

class EntryWhoseOpenIsRefused : public InterposedCalls,
                                public testing::WithParamInterface<RefusedOpen> {};

TEST_P(EntryWhoseOpenIsRefused, IsPassedOverOrFailsAsItsNextOpenSays) {
  const RefusedOpen& row = GetParam();
  ScratchDirectory directory;
  write_file(directory / "a", "first");
  if (row.dangling) {
    fs::create_symlink("nowhere", directory / "refused");
  } else {
    write_file(directory / "refused", "never shown");
  }
  write_file(directory / "z", "last");
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer},
                         {"READMEACTION_REFUSE_OPEN", "refused"},
                         {"READMEACTION_REFUSED_BECOMES", row.becomes}};
  options.deadline = 10s;
  const RunResult result = run_program(dynamic_report_program, directory.path(), options);
  if (row.dangling) {
    expect_panic(result, "open refused: no such file or directory", "ran stuff\n# Readme\nfirst\n");
    return;
  }
  expect_success(result, "ran stuff\n# Readme\nfirst\nlast\n" + directory.path() + "\n");
  EXPECT_TRUE(fs::is_fifo(directory / "refused")) << "the interposed calls did not swap the file";
}

INSTANTIATE_TEST_SUITE_P(Swaps, EntryWhoseOpenIsRefused,
                         testing::Values(RefusedOpen{"BecomesAPipe", "pipe", false},
                                         RefusedOpen{"BecomesALinkToAPipe", "link-to-pipe", false},
                                         RefusedOpen{"BecomesAPipeAfterTheNextLook",
                                                     "pipe-after-look", false},
                                         RefusedOpen{"LeadsNowhere", "", true}),
                         case_name<RefusedOpen>);

// The signal state the program is started with survives exec: a launcher that blocks SIGALRM, or
// ignores it, must not take the guard off the blocking open. The refused entry becomes a named
// pipe after the look that follows the refusal, so the blocking open waits on it until the
// timer's signal interrupts it.
struct StartedAlarm {
  const char* name;
  bool blocked;
  bool ignored;
};

class GuardedOpenStartedWithAlarm : public InterposedCalls,
                                    public testing::WithParamInterface<StartedAlarm> {};

TEST_P(GuardedOpenStartedWithAlarm, StillPassesOverAPipeThatTookTheName) {
  const StartedAlarm& row = GetParam();
  ScratchDirectory directory;
  write_file(directory / "a", "first");
  write_file(directory / "refused", "never shown");
  write_file(directory / "z", "last");
  RunOptions options;
  options.environment = {{"LD_PRELOAD", interposer},
                         {"READMEACTION_REFUSE_OPEN", "refused"},
                         {"READMEACTION_REFUSED_BECOMES", "pipe-after-look"}};
  options.prepare_child = [row] {
    sigset_t alarm;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    if (row.blocked && ::sigprocmask(SIG_BLOCK, &alarm, nullptr) != 0) return errno;
    if (row.ignored && ::signal(SIGALRM, SIG_IGN) == SIG_ERR) return errno;
    return 0;
  };
  options.deadline = 10s;
  const RunResult result = run_program(dynamic_report_program, directory.path(), options);
  expect_success(result, "ran stuff\n# Readme\nfirst\nlast\n" + directory.path() + "\n");
  EXPECT_TRUE(fs::is_fifo(directory / "refused")) << "the interposed calls did not swap the file";
}

INSTANTIATE_TEST_SUITE_P(States, GuardedOpenStartedWithAlarm,
                         testing::Values(StartedAlarm{"Blocked", true, false},
                                         StartedAlarm{"Ignored", false, true},
                                         StartedAlarm{"BlockedAndIgnored", true, true}),
                         case_name<StartedAlarm>);

// A stall between arming the timer and beginning the open (strace holds the call that arms it for
// a second and a half) lets the first tick come before the open waits: the ticks after it must
// still interrupt the open, which the pipe that took the entry's name would hold for ever.
TEST_F(InterposedCalls, AGuardedOpenBegunAfterTheFirstTickIsStillInterrupted) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory traces;
  write_file(directory / "refused", "never shown");
  write_file(directory / "z", "last");
  const std::string trace = traces / "trace";
  RunOptions options;
  options.wrapper = {"/usr/bin/strace",
                     "-f",
                     "-qq",
                     "-e",
                     "trace=setitimer",
                     "-e",
                     "inject=setitimer:delay_exit=1500000:when=1",
                     "-E",
                     "LD_PRELOAD=" + interposer,
                     "-o",
                     trace,
                     "--"};
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"},
                         {"READMEACTION_REFUSE_OPEN", "refused"},
                         {"READMEACTION_REFUSED_BECOMES", "pipe-after-look"}};
  options.deadline = 15s;
  const RunResult result = run_program(dynamic_report_program, directory.path(), options);
  expect_success(result, "ran stuff\n# Readme\nlast\n" + directory.path() + "\n");
  EXPECT_NE(read_file(trace).find("(DELAYED)"), std::string::npos)
      << "the timer's arming was not held: " << read_file(trace);
}

// A file system that refuses every read of a non-blocking descriptor (a FUSE daemon may): the
// refusal puts the descriptor in blocking mode, by its status flags, and the file is read.
TEST_F(InterposedCalls, AFileWhoseNonBlockingReadsAreRefusedIsReadInBlockingMode) {
  expect_report_of_one_file("READMEACTION_REFUSE_NON_BLOCKING_READS", "1", "text", "shown",
                            "shown");
}

}  // namespace
}  // namespace readme_test
