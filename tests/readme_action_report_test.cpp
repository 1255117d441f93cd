// readme_action_report, run for real in a fresh directory for each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <vector>

#include "expectations.hpp"
#include "mount_namespace.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A file of 2 GiB and a few bytes that costs no disk: zeros, then `sparse_tail`.
const std::string sparse_tail = "tail";
constexpr std::uintmax_t sparse_size = (std::uintmax_t{1} << 31) + 4;

void make_sparse_file(const std::string& path, std::uintmax_t size = sparse_size) {
  write_file(path, "");
  fs::resize_file(path, size - sparse_tail.size());
  const int file = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(file, 0);
  EXPECT_EQ(::write(file, sparse_tail.data(), sparse_tail.size()),
            static_cast<ssize_t>(sparse_tail.size()));
  ::close(file);
}

TEST(Report, OfAnEmptyDirectoryShowsTheReadmeAndThePath) {
  ScratchDirectory directory;
  expect_success(run_report(directory), marker + readme_dump + directory.path() + "\n");
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
}

// Each row lists names in the order the report must show them, and the name README.md comes
// before. Names the file system may refuse have rows of their own.
struct Ordering {
  const char* name;
  std::vector<std::string> names;
  const char* readme_before;
  enum { any_names, case_twins, not_utf8 } needs;
};

class EntryOrder : public testing::TestWithParam<Ordering> {};

TEST_P(EntryOrder, FollowsTheBytesOfTheNames) {
  ScratchDirectory directory;
  const Ordering& row = GetParam();
  if (row.needs == Ordering::case_twins) {
    if (const auto obstacle = case_obstacle(directory); !obstacle.empty()) GTEST_SKIP() << obstacle;
  }
  for (const auto& name : row.names) {
    if (row.needs != Ordering::not_utf8) break;
    if (const auto obstacle = name_obstacle(directory, name); !obstacle.empty()) {
      GTEST_SKIP() << obstacle;
    }
  }
  for (const auto& name : row.names) write_file(directory / name, "<" + name + ">");
  std::string expected = marker;
  for (const auto& name : row.names) {
    if (name == row.readme_before) expected += readme_dump;
    expected += "<" + name + ">\n";
  }
  expect_success(run_report(directory), expected + directory.path() + "\n");
}

INSTANTIATE_TEST_SUITE_P(Names, EntryOrder,
                         testing::Values(
                             // Dot names first, then digits, capitals, small letters, and bytes
                             // from 0x80 after all of ASCII; a prefix before what extends it.
                             Ordering{"AsciiAndUtf8",
                                      {".config", ".z", "0", "10", "9", "Zebra", "a", "a\nb", "a b",
                                       "a.txt", "ab", "zeta", "\x7f", "\xc3\xa9t\xc3\xa9"},
                                      "Zebra",
                                      Ordering::any_names},
                             Ordering{"CapitalsBeforeTheirSmallLetters",
                                      {"B", "Zebra", "a", "b"},
                                      "Zebra",
                                      Ordering::case_twins},
                             // Names alike up to a byte 0x80 inside them ("\xc3\x80" is
                             // "A" with a grave accent, "\xd1\x80" Cyrillic "er", and
                             // "\xe4\xb8\x80" the CJK "one"), which is no name's end: the bytes
                             // after it decide.
                             Ordering{"AByte0x80InsideNames",
                                      {"\xc3\x80"
                                       "a",
                                       "\xc3\x80"
                                       "b",
                                       "\xc3\x80"
                                       "c",
                                       "\xc3\x80"
                                       "d",
                                       "\xc3\x80"
                                       "e",
                                       "\xd1\x80"
                                       "a",
                                       "\xd1\x80"
                                       "b",
                                       "\xd1\x80"
                                       "c",
                                       "\xd1\x80"
                                       "d",
                                       "\xd1\x80"
                                       "e",
                                       "\xe4\xb8\x80"
                                       "w",
                                       "\xe4\xb8\x80"
                                       "x",
                                       "\xe4\xb8\x80"
                                       "y",
                                       "\xe4\xb8\x80"
                                       "z"},
                                      "\xc3\x80"
                                      "a",
                                      Ordering::any_names},
                             Ordering{"BytesThatAreNotUtf8",
                                      {"\x80", "\xc3\xa9t\xc3\xa9", "\xff"},
                                      "\x80",
                                      Ordering::not_utf8}),
                         case_name<Ordering>);

struct Content {
  const char* name;
  std::string bytes;
};

class EntryContent : public testing::TestWithParam<Content> {};

TEST_P(EntryContent, IsWrittenWholeAndFollowedByALineEnd) {
  ScratchDirectory directory;
  write_file(directory / "data", GetParam().bytes);
  expect_success(run_report(directory),
                 marker + readme_dump + GetParam().bytes + "\n" + directory.path() + "\n");
}

std::string binary_bytes() {
  std::string bytes;
  for (int round = 0; round < 3; ++round) {
    for (int value = 0; value < 256; ++value) bytes += static_cast<char>(value);
  }
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(Contents, EntryContent,
                         testing::Values(Content{"Empty", ""},
                                         Content{"EndsInLineEnd", "one line\n"},
                                         Content{"NoLineEnd", "no line end"},
                                         Content{"ZeroBytes", std::string("a\0b\0\0c", 6)},
                                         Content{"EveryByte", binary_bytes()},
                                         Content{"Larger", std::string(3 << 20, 'x') + "end"}),
                         case_name<Content>);

TEST(Report, PassesOverDirectoriesAndFollowsLinksToFiles) {
  ScratchDirectory directory;
  fs::create_directory(directory / "a-directory");
  fs::create_directory(directory / ".hidden-directory");
  write_file(directory / "a-directory/inside", "never shown");
  write_file(directory / "target", "the target\n");
  fs::create_symlink("target", directory / "link");
  expect_success(run_report(directory), marker + readme_dump + "the target\n\n" + "the target\n\n" +
                                            directory.path() + "\n");
}

struct BrokenEntry {
  const char* name;
  const char* link_to;  // nullptr for a loop of two links
  const char* reason;
  const char* operation;
};

class EntryThatFails : public testing::TestWithParam<BrokenEntry> {};

TEST_P(EntryThatFails, StopsAtItsSortedPlace) {
  ScratchDirectory directory;
  write_file(directory / "a", "first");
  write_file(directory / "m", "second");
  write_file(directory / "z", "never reached");
  fs::create_directory(directory / "a-directory");
  if (GetParam().link_to != nullptr) {
    fs::create_symlink(GetParam().link_to, directory / "n");
  } else {
    fs::create_symlink("n", directory / "o");
    fs::create_symlink("o", directory / "n");
  }
  expect_panic(run_report(directory),
               std::string(GetParam().operation) + " n: " + GetParam().reason,
               marker + readme_dump + "first\n" + "second\n");
}

INSTANTIATE_TEST_SUITE_P(
    Links, EntryThatFails,
    testing::Values(BrokenEntry{"ToADirectory", "a-directory", "is a directory", "read"},
                    BrokenEntry{"Dangling", "missing", "no such file or directory", "open"},
                    BrokenEntry{"Loop", nullptr, "too many levels of symbolic links", "open"}),
    case_name<BrokenEntry>);

TEST(Report, StopsAtASocket) {
  ScratchDirectory directory;
  const std::string path = directory / "socket";
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    ::close(listener);
    GTEST_SKIP() << "the scratch directory's path is too long for a socket's address: " << path;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  ASSERT_EQ(::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  // The platform decides how the open fails (Linux: ENXIO; macOS: EOPNOTSUPP): ask it.
  ASSERT_EQ(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK), -1);
  const int refusal = errno;
  expect_panic(run_report(directory), "open socket: " + platform_reason(refusal),
               marker + readme_dump);
  ::close(listener);
}

TEST(Report, PassesOverPipesAndDevicesWithoutWaiting) {
  ScratchDirectory directory;
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0644), 0);
  fs::create_symlink("/dev/zero", directory / "zero");
  fs::create_symlink("/dev/null", directory / "null");
  write_file(directory / "text", "shown");
  RunOptions options;
  options.deadline = 10s;
  expect_success(run_report(directory, options),
                 marker + readme_dump + "shown\n" + directory.path() + "\n");
}

// What a named pipe or a device may stand behind: the entry itself or a symbolic link.
enum class Special { pipe, link_to_pipe, link_to_device };

void make_special(Special kind, const std::string& path, const ScratchDirectory& elsewhere) {
  const std::string fifo = elsewhere / "fifo";
  if (kind == Special::link_to_device) {
    fs::create_symlink("/dev/zero", path);
    return;
  }
  if (kind == Special::pipe) {
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    return;
  }
  if (!fs::exists(fifo)) {
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  }
  fs::create_symlink(fifo, path);
}

// The report run under strace, which records its opens into `trace`.
RunOptions traced(const std::string& trace) {
  RunOptions options;
  options.wrapper = {"/usr/bin/strace", "-f", "-qq", "-e", "trace=open,openat", "-o", trace, "--"};
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return options;
}

void expect_never_opened(const std::string& trace, const std::vector<std::string>& names) {
  const std::string opens = read_file(trace);
  ASSERT_NE(opens.find("\"README.md\""), std::string::npos) << "the trace shows no open: " << opens;
  for (const auto& name : names) {
    EXPECT_EQ(opens.find("\"" + name + "\""), std::string::npos)
        << name << " was opened: " << opens;
  }
}

TEST(Report, NeverOpensANamedPipeOrADevice) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  make_special(Special::pipe, directory / "pipe", elsewhere);
  make_special(Special::link_to_pipe, directory / "pipe-link", elsewhere);
  make_special(Special::link_to_device, directory / "zero", elsewhere);
  fs::create_symlink("/dev/null", directory / "null");
  const std::string trace = elsewhere / "trace";
  expect_success(run_report(directory, traced(trace)),
                 marker + readme_dump + directory.path() + "\n");
  expect_never_opened(trace, {"pipe", "pipe-link", "zero", "null"});
}

// An entry is opened without waiting, and read as after a blocking open: a file system that
// honours the non-blocking flag for a file (a FUSE daemon sees it with every read) may refuse a
// read for now, and that refusal, here strace's, must not end the run. A read refused once the
// descriptor is in blocking mode is the run's panic, not a read made again: a file system that
// refuses every read would otherwise make the run spin for ever. An open refused for now (as a
// lease's break refuses it) is made once more in blocking mode, and a refusal of that one is the
// run's panic too: two opens, never more.
struct RefusedCalls {
  const char* name;
  const char* call;  // the call refused, as strace names it
  const char* injection;
  bool ends_in_a_panic;
};

class CallsRefusedForNow : public testing::TestWithParam<RefusedCalls> {};

TEST_P(CallsRefusedForNow, AreMadeAgainOnceInBlockingMode) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  const RefusedCalls& row = GetParam();
  const std::string call = row.call;
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  write_file(directory / "refused", "read once blocking");
  write_file(directory / "then", "and the next one");
  const std::string trace = elsewhere / "trace";
  RunOptions options = injected_for_path(call, row.injection, "refused", trace);
  options.deadline = 20s;
  RunResult result = run_report(directory, options);
  drop_tracer_notice(result);
  if (row.ends_in_a_panic) {
    const std::string operation = call == "openat" ? "open" : call;
    expect_panic(result, operation + " refused: " + platform_reason(EAGAIN), marker + readme_dump);
  } else {
    expect_success(result, marker + readme_dump + "read once blocking\nand the next one\n" +
                               directory.path() + "\n");
  }
  const std::string traced = read_file(trace);
  EXPECT_NE(traced.find("(INJECTED)"), std::string::npos) << "no call was refused: " << traced;
  if (call == "openat") {
    std::size_t opens = 0;
    for (std::size_t at = traced.find("openat("); at != std::string::npos;
         at = traced.find("openat(", at + 1)) {
      ++opens;
    }
    EXPECT_EQ(opens, 2u) << traced;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, CallsRefusedForNow,
    testing::Values(RefusedCalls{"TheFirstRead", "read", "read:error=EAGAIN:when=1", false},
                    RefusedCalls{"EveryRead", "read", "read:error=EAGAIN", true},
                    RefusedCalls{"TheFirstOpen", "openat", "openat:error=EAGAIN:when=1", false},
                    RefusedCalls{"EveryOpen", "openat", "openat:error=EAGAIN", true}),
    case_name<RefusedCalls>);

struct Swap {
  const char* name;
  Special kind;
};

class EntrySwapped : public testing::TestWithParam<Swap> {};

// "a" is far larger than the pipe standard error goes into, so the report is still writing it,
// its listing complete and "b" not yet looked at, when the first of it comes: "b" is swapped then.
TEST_P(EntrySwapped, ForAPipeOrADeviceAfterTheListingIsNeverOpened) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  const std::string large(8 << 20, 'a');
  write_file(directory / "a", large);
  write_file(directory / "b", "listed as a file");
  const std::string before_a = marker + readme_dump;
  bool swapped = false;
  const std::string trace = elsewhere / "trace";
  RunOptions options = traced(trace);
  options.on_standard_error = [&](const std::string& so_far) {
    if (swapped || so_far.size() <= before_a.size()) return;
    fs::remove(directory / "b");
    make_special(GetParam().kind, directory / "b", elsewhere);
    swapped = true;
  };
  const RunResult result = run_report(directory, options);
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(result.standard_error == before_a + large + "\n" + directory.path() + "\n")
      << result.standard_error.size() << " bytes: " << result.standard_error.substr(0, 200);
  EXPECT_EQ(result.exit_status, 0);
  expect_never_opened(trace, {"b"});
}

INSTANTIATE_TEST_SUITE_P(Kinds, EntrySwapped,
                         testing::Values(Swap{"NamedPipe", Special::pipe},
                                         Swap{"LinkToANamedPipe", Special::link_to_pipe},
                                         Swap{"LinkToADevice", Special::link_to_device}),
                         case_name<Swap>);

// A write to standard error that fails loses its own piece alone: a standard error that is a file
// failing the first write made to it (EIO, injected by strace into the marker line) still gets
// README.md's content, every entry and the path, byte for byte.
TEST(Report, GoesOnAfterAWriteToStandardErrorFails) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory elsewhere;
  write_file(directory / "a", "first");
  write_file(directory / "b", "second");
  const std::string log = elsewhere / "report";
  const std::string trace = elsewhere / "trace";
  RunOptions options = injected_for_path("writev", "writev:error=EIO:when=1", log, trace);
  options.prepare_child = [log] {
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) return errno;
    ::close(file);
    return 0;
  };
  const RunResult result = run_report(directory, options);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(log), readme_dump + "first\nsecond\n" + directory.path() + "\n");
  EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos)
      << "no write was refused: " << read_file(trace);
}

// Each entry's descriptor is closed once it is read, before the next is opened: a run allowed 64
// descriptors reports a directory of 100 files whole.
TEST(Report, ClosesEachEntryBeforeOpeningTheNext) {
  ScratchDirectory directory;
  std::string expected = marker + readme_dump;
  for (int entry = 100; entry < 200; ++entry) {
    const std::string name = "entry" + std::to_string(entry);
    write_file(directory / name, name);
    expected += name + "\n";
  }
  RunOptions options;
  options.prepare_child = [] {
    const rlimit few{64, 64};
    return ::setrlimit(RLIMIT_NOFILE, &few) == 0 ? 0 : errno;
  };
  expect_success(run_report(directory, options), expected + directory.path() + "\n");
}

TEST(Report, GoesOnWhenStandardErrorReachesTheFileSizeLimit) {
  ScratchDirectory directory;
  ScratchDirectory logs;
  write_file(directory / "text", "shown");
  const std::string log = logs / "report";
  RunOptions options;
  options.prepare_child = [log] {
    const int file = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (file < 0 || ::dup2(file, STDERR_FILENO) < 0) return errno;
    ::close(file);
    // README.md's 8 bytes fit; the report does not.
    const rlimit eight_bytes{8, 8};
    return ::setrlimit(RLIMIT_FSIZE, &eight_bytes) == 0 ? 0 : errno;
  };
  const RunResult result = run_report(directory, options);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(read_file(log), "ran stuf");
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
}

// The caller's standard-error pipe is the caller's: a report larger than it holds goes through it
// as it is, the default size and one the caller made larger alike, and leaves it so.
class CallersPipe : public testing::TestWithParam<int> {};

TEST_P(CallersPipe, KeepsItsSize) {
#ifndef F_GETPIPE_SZ
  GTEST_SKIP() << "pipe sizes can be read and set on Linux only";
#else
  const int size = GetParam();
  int probe[2];
  ASSERT_EQ(::pipe(probe), 0);
  const bool can_make = ::fcntl(probe[1], F_SETPIPE_SZ, size) == size;
  ::close(probe[0]);
  ::close(probe[1]);
  if (!can_make) {
    GTEST_SKIP() << "this system does not let the test make a pipe of " << size
                 << " bytes (above /proc/sys/fs/pipe-max-size only a process with "
                    "CAP_SYS_RESOURCE may)";
  }
  ScratchDirectory directory;
  const std::string content(2 << 20, 'p');
  write_file(directory / "large", content);
  RunOptions options;
  options.prepare_child = [size] {
    return ::fcntl(STDERR_FILENO, F_SETPIPE_SZ, size) == size ? 0 : errno;
  };
  const RunResult result = run_report(directory, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.standard_error ==
              marker + readme_dump + content + "\n" + directory.path() + "\n");
  EXPECT_EQ(result.standard_error_pipe_size, size);
#endif
}

INSTANTIATE_TEST_SUITE_P(Sizes, CallersPipe, testing::Values(64 << 10, 4 << 20),
                         [](const auto& row) { return std::to_string(row.param >> 10) + "KiB"; });

TEST(Report, AnUnreadableThirdEntryKeepsTheFirstTwo) {
  ScratchDirectory directory;
  directory.open_to_others();
  if (const auto obstacle =
          unprivileged_run_obstacle(readme_action_report_program, directory.path());
      !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  // The unprivileged user owns the directory, so it may write README.md.
  give_to_unprivileged_user(directory.path());
  write_file(directory / "a", "first readable");
  // Unreadable for its owner too, when the tests do not run as root.
  write_file(directory / "b", "secret", 0);
  write_file(directory / "c", "never reached");
  RunOptions options;
  options.as_unprivileged_user = true;
  expect_panic(run_report(directory, options), "open b: permission denied",
               marker + readme_dump + "first readable\n");
}

TEST(Report, AnUnreadableWorkingDirectoryStopsAfterTheMarker) {
  ScratchDirectory directory;
  // Writable and searchable, so README.md can be made, but not readable, so it cannot be listed.
  give_to_unprivileged_user(directory.path());
  ASSERT_EQ(::chmod(directory.path().c_str(), 0300), 0);
  if (const auto obstacle =
          unprivileged_run_obstacle(readme_action_report_program, directory.path());
      !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  RunOptions options;
  options.as_unprivileged_user = true;
  expect_panic(run_report(directory, options), "open .: permission denied", marker);
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
}

struct Pwd {
  const char* name;
  // The PWD to run with, std::nullopt to unset it; DIR stands for the directory's path and LINK
  // for the path of a symbolic link to it.
  std::optional<std::string> value;
  bool kept;
};

std::string expand(std::string text, const std::string& token, const std::string& path) {
  for (auto at = text.find(token); at != std::string::npos;
       at = text.find(token, at + path.size())) {
    text.replace(at, token.size(), path);
  }
  return text;
}

class PwdVariable : public testing::TestWithParam<Pwd> {};

TEST_P(PwdVariable, IsPrintedOnlyWhenItNamesTheDirectory) {
  ScratchDirectory directory;
  fs::create_directory(directory / "real");
  fs::create_directory(directory / "other");
  fs::create_directory_symlink("real", directory / "via-link");
  const std::string real = directory / "real";
  std::optional<std::string> pwd = GetParam().value;
  if (pwd) pwd = expand(expand(*pwd, "DIR", real), "LINK", directory / "via-link");
  RunOptions options;
  options.environment = {{"PWD", pwd}};
  const std::string expected_path = GetParam().kept ? *pwd : fs::canonical(real).string();
  const RunResult result = run_program(readme_action_report_program, real, options);
  expect_success(result, marker + readme_dump + expected_path + "\n");
}

INSTANTIATE_TEST_SUITE_P(Values, PwdVariable,
                         testing::Values(Pwd{"TheDirectory", "DIR", true},
                                         Pwd{"ThroughASymbolicLink", "LINK", true},
                                         Pwd{"WithDoubledSlashesAndDots", "/DIR//./../real/", true},
                                         Pwd{"AnotherDirectory", "DIR/../other", false},
                                         Pwd{"Relative", ".", false},
                                         Pwd{"Missing", "DIR/gone", false}, Pwd{"Empty", "", false},
                                         Pwd{"Unset", std::nullopt, false}),
                         case_name<Pwd>);

// Why a fresh tmpfs's root and /proc, on two devices, do not share an inode number here, or
// empty when they do.
std::string shared_inode_obstacle(const ScratchDirectory& directory) {
  if (const auto obstacle = read_only_mount_obstacle(); !obstacle.empty()) return obstacle;
  const auto shared = holds_in_child([&directory] {
    struct stat root{};
    struct stat proc{};
    return mount_private_tmpfs(directory.path()) == 0 &&
           ::stat(directory.path().c_str(), &root) == 0 && ::stat("/proc", &proc) == 0 &&
           root.st_ino == proc.st_ino;
  });
  if (!shared) return "could not start a probe";
  if (!*shared) return "a fresh tmpfs's root and /proc do not share an inode number here";
  return {};
}

// Two directories with one inode number on two devices: the PWD names the other one.
TEST(Report, PrintsTheSystemsPathWhenPwdSharesOnlyTheInodeNumber) {
  ScratchDirectory directory;
  if (const auto obstacle = shared_inode_obstacle(directory); !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  RunOptions options;
  const std::string path = directory.path();
  options.prepare_child = [path] { return mount_private_tmpfs(path); };
  options.environment = {{"PWD", "/proc"}};
  expect_success(run_report(directory, options),
                 marker + readme_dump + fs::canonical(path).string() + "\n");
}

TEST(Report, FindsAWorkingDirectoryWithAPathLongerThan1024Bytes) {
  ScratchDirectory directory;
  if (const auto obstacle = path_length_obstacle(directory, 3201); !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  std::string deep = directory.path();
  while (deep.size() <= 3000) {
    deep += "/" + std::string(200, 'd');
    fs::create_directory(deep);
  }
  RunOptions options;
  options.environment = {{"PWD", std::nullopt}};
  const RunResult result = run_program(readme_action_report_program, deep, options);
  expect_success(result, marker + readme_dump + fs::canonical(deep).string() + "\n");
}

// Levels of 200-byte names below `top`, made, entered and removed one name at a time, so that
// the whole path is longer than the system takes in one call (4096 bytes on Linux, 1024 on
// macOS): too deep for the scratch directory's own clean-up, which goes by whole paths.
class DeepLevels {
 public:
  static constexpr int depth = 23;

  explicit DeepLevels(const std::string& top) : top_(top) {
    levels_.push_back(::open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (int i = 0; i < depth && levels_.back() >= 0; ++i) {
      if (::mkdirat(levels_.back(), level_.c_str(), 0755) != 0) break;
      levels_.push_back(
          ::openat(levels_.back(), level_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    }
  }
  DeepLevels(const DeepLevels&) = delete;
  DeepLevels& operator=(const DeepLevels&) = delete;
  ~DeepLevels() {
    if (levels_.back() >= 0) ::unlinkat(levels_.back(), "README.md", 0);
    for (std::size_t i = levels_.size() - 1; i-- > 0;) {
      ::unlinkat(levels_[i], level_.c_str(), AT_REMOVEDIR);
    }
    for (const int descriptor : levels_) ::close(descriptor);
  }

  [[nodiscard]] bool made() const { return levels_.size() == depth + 1 && levels_.back() >= 0; }
  [[nodiscard]] int deepest() const { return levels_.back(); }
  // The path of the deepest level from `start`, which names the top.
  [[nodiscard]] std::string path_from(std::string start) const {
    for (int i = 0; i < depth; ++i) start += "/" + level_;
    return start;
  }
  // For RunOptions::prepare_child: enters the deepest level through `start`, one name at a time.
  [[nodiscard]] std::function<int()> enter_through(const std::string& start) const {
    return [start, level = level_] {
      if (::chdir(start.c_str()) != 0) return errno;
      for (int i = 0; i < depth; ++i) {
        if (::chdir(level.c_str()) != 0) return errno;
      }
      return 0;
    };
  }

 private:
  std::string top_;
  std::string level_ = std::string(200, 'd');
  std::vector<int> levels_;
};

// A PWD longer than the system takes in one call cannot be looked at, so it is not used, even
// where it names the directory (here through a symbolic link, so that the system's own path
// differs): the path is the system's, which glibc finds by walking up the tree, and which musl's
// getcwd, holding to what the system call gives, cannot give at all.
TEST(Report, PrintsTheSystemsPathForAPwdLongerThanTheSystemTakesInOneCall) {
  if (const auto obstacle = emulated_root_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  fs::create_directory(directory / "real");
  fs::create_directory_symlink("real", directory / "link");
  const DeepLevels levels(directory / "real");
  ASSERT_TRUE(levels.made());
  const std::string pwd = levels.path_from(directory / "link");
  ASSERT_GT(pwd.size(), 4096u);

  RunOptions options;
  options.environment = {{"PWD", pwd}};
  options.prepare_child = levels.enter_through(directory / "link");
  // The child is already there; "." keeps it there.
  const RunResult result = run_program(readme_action_report_program, ".", options);
  if (programs_on_musl()) {
    expect_panic(result, "getwd: " + platform_reason(ENAMETOOLONG), marker + readme_dump);
  } else {
    expect_success(result, marker + readme_dump +
                               levels.path_from(fs::canonical(directory / "real").string()) + "\n");
  }
}

// Where the path is too long for the system to give at once, the C library walks up the tree to
// find it, which needs every ancestor to be readable.
TEST(Report, StopsWhenTheWorkingDirectoryCannotBeFoundForAnUnreadableAncestor) {
#ifdef __GLIBC__
  if (programs_on_musl()) {
#endif
    GTEST_SKIP() << "finding a path longer than the system call gives, by walking up the tree, is "
                    "what glibc's getcwd does; other C libraries may fail otherwise or not at all";
#ifdef __GLIBC__
  }
#endif
  ScratchDirectory directory;
  directory.open_to_others();
  if (const auto obstacle =
          unprivileged_run_obstacle(readme_action_report_program, directory.path());
      !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  fs::create_directory(directory / "closed");
  const std::string top = directory / "closed";
  {
    const DeepLevels levels(top);
    ASSERT_TRUE(levels.made());
    // The deepest directory is the unprivileged user's, so that README.md can be written there.
    if (::geteuid() == 0) {
      const auto user = unprivileged_user();
      ASSERT_TRUE(user);
      ASSERT_EQ(::fchown(levels.deepest(), user->uid, user->gid), 0);
    }
    // Searchable but not readable, for its owner too.
    ASSERT_EQ(::chmod(top.c_str(), 0311), 0);

    RunOptions options;
    options.as_unprivileged_user = true;
    options.environment = {{"PWD", std::nullopt}};
    options.prepare_child = levels.enter_through(top);
    const RunResult result = run_program(readme_action_report_program, ".", options);
    expect_panic(result, "getwd: permission denied", marker + readme_dump);
    ASSERT_EQ(::chmod(top.c_str(), 0755), 0);
  }
}

// Why an address-space limit does not bind a process here, or empty when it does: macOS takes the
// limit and does not hold a process to it.
[[maybe_unused]] std::string address_space_limit_obstacle() {
  const auto binds = holds_in_child([] {
    const rlimit limit{rlim_t{256} << 20, rlim_t{256} << 20};
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return false;
    // Kept in a volatile, or the compiler may take the allocation away as unused.
    void* volatile taken = std::malloc(std::size_t{512} << 20);
    return taken == nullptr;
  });
  if (!binds) return "could not start a probe";
  if (!*binds) return "an address-space limit does not bind a process here";
  return {};
}

// Holds the program to `mebibytes` of memory: an address-space limit, or under the address
// sanitizer (which reserves far more address space than any limit would allow) its own largest
// allocation, whose warning goes to a file, not into the report; a real finding would still
// change the exit status. Returns why neither can be had, or empty.
std::string limit_memory(RunOptions& options, const ScratchDirectory& directory,
                         unsigned mebibytes) {
  if (runs_under_emulator()) {
    return "under an emulator an address-space limit binds the emulator, not the program";
  }
#if defined(__SANITIZE_ADDRESS__)
  options.environment = {{"ASAN_OPTIONS", "allocator_may_return_null=1:max_allocation_size_mb=" +
                                              std::to_string(mebibytes) +
                                              ":log_path=" + (directory / "sanitizer-log")}};
  return {};
#else
  static_cast<void>(directory);
  if (auto obstacle = address_space_limit_obstacle(); !obstacle.empty()) return obstacle;
  options.address_space_limit = rlim_t{mebibytes} << 20;
  return {};
#endif
}

// The zeros of a sparse file of `size` bytes and its tail, as the report shows them.
StreamDigest sparse_report(std::uintmax_t size, const std::string& path) {
  StreamDigest expected;
  expected.add(marker + readme_dump);
  const std::string zeros(1 << 20, '\0');
  std::uintmax_t at = 0;
  for (; at + zeros.size() <= size - sparse_tail.size(); at += zeros.size()) expected.add(zeros);
  expected.add(zeros.substr(0, static_cast<std::size_t>(size - sparse_tail.size() - at)));
  expected.add(sparse_tail);
  expected.add("\n" + path + "\n");
  return expected;
}

void expect_report_of_sparse_file(const RunResult& result, std::uintmax_t size,
                                  const std::string& path) {
  expect_success(result, result.standard_error);
  const StreamDigest expected = sparse_report(size, path);
  EXPECT_EQ(result.standard_error_digest.size(), expected.size());
  EXPECT_EQ(result.standard_error_digest.value(), expected.value());
}

TEST(Report, StopsCleanlyWhenAnEntryCannotBeHeldInMemory) {
  ScratchDirectory directory;
  // A sparse file far larger than the memory the program may have, and larger than 2 GiB, which
  // a 32-bit program without 64-bit file offsets could not even open.
  make_sparse_file(directory / "big");
  RunOptions options;
  if (const auto obstacle = limit_memory(options, directory, 256); !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  // Should the limit not hold, the whole file would come: keep little of it.
  options.standard_error_kept = 4096;
  expect_panic(run_report(directory, options), "read big: " + platform_reason(ENOMEM),
               marker + readme_dump);
}

// 160 MiB fit under a limit of 256 MiB once, but not twice: the buffer is sized from the status
// with room to spare, so the read that finds the end needs no more.
TEST(Report, ReadsAnEntryIntoOneBufferOfItsOwnSize) {
  ScratchDirectory directory;
  constexpr std::uintmax_t size = std::uintmax_t{160} << 20;
  make_sparse_file(directory / "big", size);
  RunOptions options;
  if (const auto obstacle = limit_memory(options, directory, 256); !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  options.standard_error_kept = 4096;
  expect_report_of_sparse_file(run_report(directory, options), size, directory.path());
}

// A 64-bit program holds it; a 32-bit one, whose size_t and address space it strains, stops
// cleanly for want of memory.
TEST(Report, DumpsAnEntryLargerThan2GiBOn64BitTargets) {
  ScratchDirectory directory;
  make_sparse_file(directory / "big");
  RunOptions options;
  options.standard_error_kept = 4096;
  options.deadline = std::chrono::seconds(300);
  const RunResult result = run_report(directory, options);
  if constexpr (sizeof(void*) < 8) {
    expect_panic(result, "read big: " + platform_reason(ENOMEM), marker + readme_dump);
  } else {
    expect_report_of_sparse_file(result, sparse_size, directory.path());
  }
}

TEST(Report, DumpsAnEntryModifiedAfter2038) {
  ScratchDirectory directory;
  write_file(directory / "future", "from the future");
  // 2040-01-01, past what a 32-bit time_t holds.
  const timespec times[2] = {{2208988800, 0}, {2208988800, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, (directory / "future").c_str(), times, 0), 0);
  expect_success(run_report(directory),
                 marker + readme_dump + "from the future\n" + directory.path() + "\n");
}

TEST(Report, ReadsWholeAnEntryWhoseStatusGivesNoSize) {
  if (!fs::exists("/proc/self/environ")) {
    GTEST_SKIP() << "there is no /proc/self/environ, a file whose status gives no size";
  }
  ScratchDirectory directory;
  // The program's own environment, of a size the test chooses: far more than the first buffer.
  fs::create_symlink("/proc/self/environ", directory / "environ");
  RunOptions options;
  options.inherit_environment = false;
  options.environment = {{"LARGE", std::string(100000, 'v')}, {"SMALL", "s"}};
  std::string block;
  for (const auto& variable : environment_for(directory.path(), options)) {
    block += variable + '\0';
  }
  const RunResult result = run_report(directory, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_TRUE(result.standard_error ==
              marker + readme_dump + block + "\n" + directory.path() + "\n")
      << result.standard_error.size() << " bytes against " << block.size() << " of environment";
}

TEST(Report, ListsADirectoryLargerThanOneBatchOfTheSystemsReading) {
  ScratchDirectory directory;
  // 400 entries with names of 200 bytes: some 90 KB of entries, where the system hands them out
  // some 32 KiB at a time. The names sort in the order they are made.
  std::string expected = marker + readme_dump;
  for (int i = 1000; i < 1400; ++i) {
    const std::string number = std::to_string(i);
    write_file(directory / (std::string(196, 'n') + number), number);
    expected += number + "\n";
  }
  expect_success(run_report(directory), expected + directory.path() + "\n");
}

TEST(Report, StopsAtAnEntryRemovedBetweenTheListingAndItsOpen) {
  ScratchDirectory directory;
  // "a" is far larger than the pipe standard error goes into (1 MiB at most) and than what the
  // harness reads at once, so the report is still writing it, its listing complete and "m" not
  // yet opened, when the first of it comes: "m" goes then.
  const std::string large(8 << 20, 'a');
  write_file(directory / "a", large);
  write_file(directory / "m", "removed before it is read");
  write_file(directory / "z", "never reached");
  const std::string before_a = marker + readme_dump;
  bool removed = false;
  RunOptions options;
  options.on_standard_error = [&](const std::string& so_far) {
    if (!removed && so_far.size() > before_a.size()) removed = fs::remove(directory / "m");
  };
  const RunResult result = run_report(directory, options);
  ASSERT_TRUE(removed);
  expect_panic(result, "open m: no such file or directory", before_a + large + "\n");
}

// An independent model of the report: names made of arbitrary bytes, contents of arbitrary
// bytes and sizes, directories and links mixed in, ordered with a comparison of its own.
class RandomTree : public testing::TestWithParam<unsigned> {};

TEST_P(RandomTree, MatchesTheModel) {
  std::mt19937_64 random(GetParam());
  std::uniform_int_distribution<std::uint64_t> bytes;
  ScratchDirectory directory;
  std::vector<std::pair<std::string, std::string>> shown = {{"README.md", "# Readme"}};
  // A file system that takes only UTF-8 names gets ASCII ones; one that folds case finds the
  // twin of a name taken, below.
  const int highest_byte = name_obstacle(directory, "\xff").empty() ? 255 : 127;
  auto random_name = [&] {
    std::string name;
    const int length = std::uniform_int_distribution(1, 24)(random);
    for (int i = 0; i < length; ++i) {
      char byte;
      do {
        byte = static_cast<char>(std::uniform_int_distribution(1, highest_byte)(random));
      } while (byte == '/');
      name += byte;
    }
    return name;
  };
  auto taken = [&](const std::string& name) {
    return name == "." || name == ".." || fs::exists(fs::symlink_status(directory / name));
  };
  for (int i = 0; i < 200; ++i) {
    std::string name = random_name();
    if (taken(name)) continue;
    const int kind = std::uniform_int_distribution(0, 9)(random);
    if (kind == 0) {
      fs::create_directory(directory / name);
    } else if (kind == 1 && shown.size() > 1) {
      const auto& target =
          shown[std::uniform_int_distribution<std::size_t>(1, shown.size() - 1)(random)];
      fs::create_symlink(target.first, directory / name);
      shown.emplace_back(name, target.second);
    } else {
      const std::size_t size = kind == 2
                                   ? std::uniform_int_distribution<std::size_t>(0, 100000)(random)
                                   : std::uniform_int_distribution<std::size_t>(0, 2000)(random);
      std::string content(size, '\0');
      // Eight bytes from each draw.
      for (std::size_t at = 0; at < size; at += 8) {
        const std::uint64_t bits = bytes(random);
        std::memcpy(content.data() + at, &bits, std::min<std::size_t>(8, size - at));
      }
      write_file(directory / name, content);
      shown.emplace_back(name, content);
    }
  }
  std::sort(shown.begin(), shown.end(), [](const auto& left, const auto& right) {
    return std::lexicographical_compare(left.first.begin(), left.first.end(), right.first.begin(),
                                        right.first.end(), [](char a, char b) {
                                          return static_cast<unsigned char>(a) <
                                                 static_cast<unsigned char>(b);
                                        });
  });
  std::string expected = marker;
  for (const auto& entry : shown) expected += entry.second + "\n";
  expected += directory.path() + "\n";
  const RunResult result = run_report(directory);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  EXPECT_TRUE(result.standard_error == expected)
      << "report differs from the model, seed " << GetParam() << ": "
      << result.standard_error.size() << " bytes against " << expected.size();
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomTree, testing::Values(1u, 2u, 3u));

}  // namespace
}  // namespace readme_test
