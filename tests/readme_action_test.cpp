// readme_action, run for real in a fresh directory for each case.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "expectations.hpp"
#include "mount_namespace.hpp"
#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

namespace fs = std::filesystem;

RunResult run_readme_action(const ScratchDirectory& directory, RunOptions options = {}) {
  return run_program(readme_action_program, directory.path(), options);
}

void expect_readme_written(const ScratchDirectory& directory) {
  EXPECT_EQ(read_file(directory / "README.md"), "# Readme");
}

class FreshDirectory : public testing::TestWithParam<mode_t> {};

TEST_P(FreshDirectory, CreatesTheFileWithTheModeTheMaskLeaves) {
  const mode_t mask = GetParam();
  ScratchDirectory directory;
  RunOptions options;
  options.prepare_child = [mask] {
    ::umask(mask);
    return 0;
  };
  expect_success(run_readme_action(directory, options));
  EXPECT_EQ(permission_bits(directory / "README.md"), 0666 & ~mask);
  // A mask of 0777 leaves even the owner no right to read the file back.
  fs::permissions(directory / "README.md", fs::perms::owner_read, fs::perm_options::add);
  expect_readme_written(directory);
}

INSTANTIATE_TEST_SUITE_P(Umasks, FreshDirectory, testing::Values(0, 002, 022, 027, 077, 0777));

struct Existing {
  const char* name;
  std::string content;
  mode_t mode;
};

class ExistingReadme : public testing::TestWithParam<Existing> {};

TEST_P(ExistingReadme, IsReplacedAndKeepsItsModeAndOwner) {
  ScratchDirectory directory;
  write_file(directory / "README.md", GetParam().content, GetParam().mode);
  // As root the file is handed to another owner, who must stay its owner.
  give_to_unprivileged_user(directory / "README.md");
  struct stat before{};
  ASSERT_EQ(::stat((directory / "README.md").c_str(), &before), 0);

  expect_success(run_readme_action(directory));
  expect_readme_written(directory);
  EXPECT_EQ(permission_bits(directory / "README.md"), GetParam().mode);
  struct stat status{};
  ASSERT_EQ(::stat((directory / "README.md").c_str(), &status), 0);
  EXPECT_EQ(status.st_uid, before.st_uid);
  EXPECT_EQ(status.st_gid, before.st_gid);
}

INSTANTIATE_TEST_SUITE_P(
    Contents, ExistingReadme,
    testing::Values(Existing{"Longer", "An older readme, longer than eight bytes.\n", 0640},
                    Existing{"Shorter", "#", 0600}, Existing{"Empty", "", 0604},
                    Existing{"SameContent", "# Readme", 0644}),
    case_name<Existing>);

TEST(ReadmeAction, TwoRunsLeaveWhatOneRunLeaves) {
  ScratchDirectory directory;
  RunOptions options;
  options.prepare_child = [] {
    ::umask(022);
    return 0;
  };
  expect_success(run_readme_action(directory, options));
  expect_success(run_readme_action(directory, options));
  expect_readme_written(directory);
  EXPECT_EQ(permission_bits(directory / "README.md"), 0644);
}

TEST(ReadmeAction, IgnoresItsArguments) {
  ScratchDirectory directory;
  RunOptions options;
  options.arguments = {"--help", "-v", "elsewhere"};
  expect_success(run_readme_action(directory, options));
  expect_readme_written(directory);
  EXPECT_FALSE(fs::exists(directory / "elsewhere"));
}

// Why a program that took its locale from the environment would not show it here, or empty.
std::string translation_obstacle(const char* name) {
#ifndef READMEACTION_HAVE_STRERROR_L
  return std::string("this C library has no strerror_l to show what ") + name + " would say";
#else
  const locale_t locale = ::newlocale(LC_ALL_MASK, name, nullptr);
  if (locale == nullptr) {
    return std::string("the locale ") + name +
           " is not installed (Debian: locales, then localedef)";
  }
  const std::string translated = ::strerror_l(EFBIG, locale);
  ::freelocale(locale);
  if (translated == ::strerror(EFBIG)) {
#ifdef __GLIBC__
    return std::string("the C library has no translated messages for ") + name +
           " (Debian: libc-l10n)";
#else
    return std::string("this C library has no translated messages for ") + name;
#endif
  }
  return {};
#endif
}

// A reason taken from the C library, not one of those the messages promise in their own words:
// past the file-size limit, "file too large" (German: "Datei zu groß").
TEST(ReadmeAction, ReportsInTheCLocaleWhateverTheEnvironmentNames) {
  constexpr const char* german = "de_DE.UTF-8";
  if (const auto obstacle = translation_obstacle(german); !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  ScratchDirectory directory;
  RunOptions options;
  options.environment = {{"LC_ALL", german}, {"LANG", german}, {"LANGUAGE", "de"}};
  options.prepare_child = [] {
    const rlimit nothing{0, 0};
    return ::setrlimit(RLIMIT_FSIZE, &nothing) == 0 ? 0 : errno;
  };
  expect_panic(run_readme_action(directory, options), "write README.md: " + platform_reason(EFBIG));
}

TEST(ReadmeAction, WritesThroughASymbolicLink) {
  ScratchDirectory directory;
  write_file(directory / "target.md", "old target content");
  fs::create_symlink("target.md", directory / "README.md");
  expect_success(run_readme_action(directory));
  EXPECT_TRUE(fs::is_symlink(directory / "README.md"));
  EXPECT_EQ(read_file(directory / "target.md"), "# Readme");
}

TEST(ReadmeAction, CreatesTheTargetOfADanglingLink) {
  ScratchDirectory directory;
  fs::create_symlink("made.md", directory / "README.md");
  expect_success(run_readme_action(directory));
  EXPECT_EQ(read_file(directory / "made.md"), "# Readme");
}

TEST(ReadmeAction, StopsWhenReadmeIsADirectory) {
  ScratchDirectory directory;
  fs::create_directory(directory / "README.md");
  write_file(directory / "README.md/inside", "kept");
  expect_panic(run_readme_action(directory), "open README.md: is a directory");
  EXPECT_TRUE(fs::is_directory(directory / "README.md"));
  EXPECT_EQ(read_file(directory / "README.md/inside"), "kept");
}

TEST(ReadmeAction, NamesItsSourceRelativeToTheTree) {
  ScratchDirectory directory;
  fs::create_directory(directory / "README.md");
  const RunResult result = run_readme_action(directory);
  EXPECT_NE(result.standard_error.find(
                "found in write_readme at _examples/actions/write_a_readme/readme_step.cpp:"),
            std::string::npos)
      << result.standard_error;
  EXPECT_NE(result.standard_error.find(
                "stopped in main at _examples/actions/write_a_readme/readme_action.cpp:"),
            std::string::npos)
      << result.standard_error;
  EXPECT_EQ(result.standard_error.find(READMEACTION_SOURCE_DIR), std::string::npos)
      << result.standard_error;
}

// Readers of a pipe that other writers share must never see the message torn apart.
TEST(ReadmeAction, SendsItsPanicInOneWrite) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory traces;
  fs::create_directory(directory / "README.md");
  const std::string trace = traces / "trace";
  RunOptions options;
  options.wrapper = {"/usr/bin/strace", "-qq", "-e", "trace=write,writev", "-o", trace, "--"};
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  const RunResult result = run_readme_action(directory, options);
  expect_panic(result, "open README.md: is a directory");
  const std::string writes = read_file(trace);
  std::size_t count = 0;
  for (std::size_t at = writes.find("(2, "); at != std::string::npos;
       at = writes.find("(2, ", at + 1)) {
    ++count;
  }
  EXPECT_EQ(count, 1u) << writes;
  EXPECT_NE(writes.find("= " + std::to_string(result.standard_error.size())), std::string::npos)
      << writes;
}

// The panic meets a non-blocking standard error that is full: it must wait for the reader, not
// lose the message. The child fills the pipe before the program starts, while the test, told of
// the first bytes, stops reading for a while.
TEST(ReadmeAction, WaitsToSendItsPanicIntoAFullNonBlockingStandardError) {
  ScratchDirectory directory;
  fs::create_directory(directory / "README.md");
  RunOptions options;
  options.standard_error = StandardError::non_blocking;
  options.prepare_child = [] {
    const char filler[4096] = {};
    for (int round = 0; round < 2; ++round) {
      while (::write(STDERR_FILENO, filler, sizeof filler) > 0) {
      }
      if (errno != EAGAIN && errno != EWOULDBLOCK) return errno;
      ::usleep(50000);
    }
    return 0;
  };
  bool paused = false;
  options.on_standard_error = [&paused](const std::string&) {
    if (paused) return;
    paused = true;
    ::usleep(300000);
  };
  const RunResult result = run_readme_action(directory, options);
  const std::size_t filled = result.standard_error.find_first_not_of('\0');
  ASSERT_NE(filled, std::string::npos)
      << "no panic after " << result.standard_error.size() << " bytes of filler";
  expect_panic(result, "open README.md: is a directory", std::string(filled, '\0'));
}

// A write that takes nothing of a piece (a FUSE file system may answer so) would take nothing
// again: the step stops with EIO after the first such write rather than write for ever, and the
// panic itself, the next write, goes out whole.
TEST(ReadmeAction, StopsWhenAWriteTakesNothing) {
  if (const auto obstacle = tracer_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  ScratchDirectory traces;
  const std::string trace = traces / "trace";
  RunOptions options =
      injected_for_path("writev", "writev:retval=0:when=1", directory / "README.md", trace);
  options.deadline = std::chrono::seconds(10);
  RunResult result = run_readme_action(directory, options);
  drop_tracer_notice(result);
  expect_panic(result, "write README.md: " + platform_reason(EIO));
  EXPECT_EQ(read_file(directory / "README.md"), "");
  EXPECT_NE(read_file(trace).find("(INJECTED)"), std::string::npos)
      << "no write was answered 0: " << read_file(trace);
}

struct Denied {
  const char* name;
  bool file_exists;
  mode_t file_mode;
};

class PermissionDenied : public testing::TestWithParam<Denied> {};

// The obstacle is the same for root, whose runs drop to nobody, and for any other user, who runs
// as itself: the file's mode shuts out its owner too, and the directory is closed to writing.
TEST_P(PermissionDenied, LeavesTheFileAsItWas) {
  ScratchDirectory directory;
  directory.open_to_others();
  if (const auto obstacle = unprivileged_run_obstacle(readme_action_program, directory.path());
      !obstacle.empty()) {
    GTEST_SKIP() << obstacle;
  }
  if (GetParam().file_exists) {
    write_file(directory / "README.md", "older content", GetParam().file_mode);
    give_to_unprivileged_user(directory / "README.md");
  }
  if (!GetParam().file_exists) {
    ASSERT_EQ(::chmod(directory.path().c_str(), 0555), 0);
  }
  RunOptions options;
  options.as_unprivileged_user = true;
  expect_panic(run_readme_action(directory, options), "open README.md: permission denied");
  if (GetParam().file_exists) {
    EXPECT_EQ(permission_bits(directory / "README.md"), GetParam().file_mode);
    fs::permissions(directory / "README.md", fs::perms::owner_read, fs::perm_options::add);
    EXPECT_EQ(read_file(directory / "README.md"), "older content");
  } else {
    EXPECT_FALSE(fs::exists(directory / "README.md"));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, PermissionDenied,
                         testing::Values(Denied{"ReadOnlyFile", true, 0444},
                                         Denied{"WriteOnlyFile", true, 0200},
                                         Denied{"UnwritableDirectory", false, 0}),
                         case_name<Denied>);

TEST(ReadmeAction, StopsWhenTheDeviceIsFull) {
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "this system has no /dev/full";
  ScratchDirectory directory;
  fs::create_symlink("/dev/full", directory / "README.md");
  expect_panic(run_readme_action(directory), "write README.md: no space left on device");
}

TEST(ReadmeAction, StopsAtTheFileSizeLimit) {
  ScratchDirectory directory;
  RunOptions options;
  options.prepare_child = [] {
    const rlimit nothing{0, 0};
    return ::setrlimit(RLIMIT_FSIZE, &nothing) == 0 ? 0 : errno;
  };
  expect_panic(run_readme_action(directory, options), "write README.md: " + platform_reason(EFBIG));
}

#ifdef FS_IOC_SETFLAGS
// ioctl's request is an unsigned long to glibc, an int to musl.
template <class Call>
struct RequestOf;
template <class Result, class Descriptor, class Request>
struct RequestOf<Result (*)(Descriptor, Request, ...)> {
  using type = Request;
};
template <class Result, class Descriptor, class Request>
struct RequestOf<Result (*)(Descriptor, Request, ...) noexcept> {
  using type = Request;
};
using IoctlRequest = RequestOf<decltype(&::ioctl)>::type;
#endif

// An immutable README.md refuses even root's open for writing, with its own reason: "operation
// not permitted", not "permission denied".
TEST(ReadmeAction, StopsAtAnImmutableReadme) {
#ifndef FS_IOC_SETFLAGS
  GTEST_SKIP() << "the immutable attribute is Linux's";
#else
  ScratchDirectory directory;
  const std::string readme = directory / "README.md";
  write_file(readme, "kept");
  const int file = ::open(readme.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(file, 0);
  constexpr int immutable = FS_IMMUTABLE_FL;
  int flags = 0;
  const auto get_flags = static_cast<IoctlRequest>(FS_IOC_GETFLAGS);
  const auto set_flags = static_cast<IoctlRequest>(FS_IOC_SETFLAGS);
  if (::ioctl(file, get_flags, &flags) != 0 ||
      (flags |= immutable, ::ioctl(file, set_flags, &flags)) != 0) {
    const int failure = errno;
    ::close(file);
    GTEST_SKIP() << "README.md cannot be made immutable here: " << std::strerror(failure)
                 << " (it takes CAP_LINUX_IMMUTABLE and a file system that keeps the attribute)";
  }
  const RunResult result = run_readme_action(directory);
  flags &= ~immutable;
  EXPECT_EQ(::ioctl(file, set_flags, &flags), 0) << "README.md is left immutable";
  ::close(file);
  expect_panic(result, "open README.md: operation not permitted");
  EXPECT_EQ(read_file(readme), "kept");
#endif
}

class ReadOnlyFileSystem : public testing::TestWithParam<std::string> {};

TEST_P(ReadOnlyFileSystem, RefusesTheOpen) {
  if (const auto obstacle = read_only_mount_obstacle(); !obstacle.empty()) GTEST_SKIP() << obstacle;
  ScratchDirectory directory;
  RunOptions options;
  const std::string path = directory.path();
  const std::string existing = GetParam();
  options.prepare_child = [path, existing] { return mount_read_only_tmpfs(path, existing); };
  expect_panic(run_readme_action(directory, options), "open README.md: read-only file system");
}

INSTANTIATE_TEST_SUITE_P(Readme, ReadOnlyFileSystem, testing::Values("", "an older readme"),
                         [](const auto& param_info) {
                           return std::string(param_info.param.empty() ? "Missing" : "Present");
                         });

// A closed standard error, or a pipe without a reader, loses the text, never the exit status:
// both programs, on a run that writes much (1 MiB into the lost stream, for the report) and on
// one that fails.
struct LostStream {
  const char* name;
  const std::string* program;
  StandardError standard_error;
};

class LostStandardError : public testing::TestWithParam<LostStream> {};

TEST_P(LostStandardError, KeepsTheExitStatus) {
  RunOptions options;
  options.standard_error = GetParam().standard_error;
  ScratchDirectory good;
  write_file(good / "text", std::string(1 << 20, 't'));
  RunResult result = run_program(*GetParam().program, good.path(), options);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.standard_output, "");
  expect_readme_written(good);

  ScratchDirectory bad;
  fs::create_directory(bad / "README.md");
  result = run_program(*GetParam().program, bad.path(), options);
  EXPECT_TRUE(result.exited) << "ended by signal " << result.signal;
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.standard_output, "");
}

INSTANTIATE_TEST_SUITE_P(
    Streams, LostStandardError,
    testing::Values(LostStream{"ReadmeActionClosed", &readme_action_program, StandardError::closed},
                    LostStream{"ReadmeActionPipeWithoutReader", &readme_action_program,
                               StandardError::broken_pipe},
                    LostStream{"ReportClosed", &readme_action_report_program,
                               StandardError::closed},
                    LostStream{"ReportPipeWithoutReader", &readme_action_report_program,
                               StandardError::broken_pipe}),
    case_name<LostStream>);

}  // namespace
}  // namespace readme_test
