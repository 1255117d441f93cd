/*
 * Runs a program in a child process with a chosen environment, user, wrapper and kind of standard
 * error, and gathers its output until both pipes close or the deadline passes. The child is then
 * reaped and the rest of its process group killed. The argument and environment arrays are built
 * before the fork; the child only wires descriptors, applies the options and calls execve. The
 * obstacle functions give the reason a way of running cannot work here, as text that is empty when
 * it can, and some of them find out by a probe child or a trial run.
 */
#include "program_run.hpp"

#include "scratch_directory.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <system_error>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
// Clang tells of AddressSanitizer through __has_feature, GCC through the macro tested below. The
// two #if lines are nested because a compiler without __has_feature could not parse the inner one.
#define READMEACTION_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define READMEACTION_SANITIZED 1
#endif

extern char** environ;

namespace readme_test {

// Later writes win: the inherited variables, then PWD, then options.environment, which can
// therefore replace or remove PWD as well. The map leaves one value for each name and sorts the
// result by name.
std::vector<std::string> environment_for(const std::string& directory, const RunOptions& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; options.inherit_environment && *entry != nullptr; ++entry) {
    const std::string text = *entry;
    // The first equals sign splits the entry, so "A=b=c" is the name A with the value "b=c".
    const auto equals = text.find('=');
    if (equals != std::string::npos) variables[text.substr(0, equals)] = text.substr(equals + 1);
  }
  variables["PWD"] = directory;
  for (const auto& [name, value] : options.environment) {
    if (value) {
      variables[name] = *value;
    } else {
      variables.erase(name);
    }
  }
  std::vector<std::string> result;
  for (const auto& [name, value] : variables) result.push_back(name + "=" + value);
  return result;
}

namespace {

// The words that start a program built for another machine, as the build names them.
const std::vector<std::string>& emulator() {
  static const std::vector<std::string> words = [] {
    std::vector<std::string> split;
    const std::string joined = READMEACTION_EMULATOR;
    for (std::size_t at = 0; at < joined.size();) {
      // With "x|-L|/r" the words end at 1, 4 and 7. The last search finds no bar, so min turns
      // npos into the length 7, and the next start, 8, ends the loop.
      const std::size_t end = std::min(joined.find('|', at), joined.size());
      split.push_back(joined.substr(at, end - at));
      at = end + 1;
    }
    return split;
  }();
  return words;
}

// The pointers lead into the strings themselves, so `texts` must outlive them and must not change
// afterwards. The null at the end is how execve finds the end of the array.
std::vector<char*> pointers_to(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Both ends are close-on-exec, so the program gets just the copies that dup2 makes, which do not
// carry the flag. A stray write end in the program would keep the reader from seeing the end of
// the stream.
bool make_pipe(int ends[2]) {
  if (::pipe(ends) != 0) return false;
  ::fcntl(ends[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(ends[1], F_SETFD, FD_CLOEXEC);
  return true;
}

// Ends the child with _exit, so that buffers and exit handlers copied from the test process are
// not run a second time. The message reaches the test through the captured standard error once
// that is in place.
[[noreturn]] void fail_in_child(const char* what) {
  // Saved first, since building the message may change errno.
  const int error_number = errno;
  const std::string message =
      std::string("test harness: ") + what + ": " + std::strerror(error_number) + "\n";
  static_cast<void>(::write(STDERR_FILENO, message.data(), message.size()));
  ::_exit(126);
}

// Does a single read for each call, so that the caller can look at the deadline between reads. At
// the end of the stream or on an error it closes the descriptor and sets it to -1, which is how
// run_program's loop learns that the stream is done; an interrupted read changes nothing.
void drain(int& descriptor, std::string& into, std::size_t kept = std::string::npos,
           StreamDigest* digest = nullptr) {
  // As much as a large pipe holds, so that gigabytes go in few reads.
  static std::vector<char> buffer(std::size_t{1} << 20);
  const ssize_t count = ::read(descriptor, buffer.data(), buffer.size());
  if (count > 0) {
    const std::string_view received(buffer.data(), static_cast<std::size_t>(count));
    if (digest != nullptr) digest->add(received);
    // With `kept` at 10 and 8 bytes held, a piece of 5 adds 2. The test before it also keeps the
    // subtraction from wrapping below zero.
    if (into.size() < kept) into.append(received.substr(0, kept - into.size()));
  } else if (count == 0 || errno != EINTR) {
    ::close(descriptor);
    descriptor = -1;
  }
}

// The build tree may sit below a directory that only root may enter (a fresh clone under
// mktemp -d, say): the unprivileged user runs a copy kept where everyone may reach it.
const std::string& reachable_copy(const std::string& program) {
  static ScratchDirectory directory;
  static std::map<std::string, std::string> copies;
  // The file is copied at the first request for a program and reused after that. Elements of a map
  // stay where they are when others are added, so the returned reference stays good.
  auto [found, added] = copies.try_emplace(program);
  if (added) {
    directory.open_to_others();
    found->second = directory / std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, found->second,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(found->second, std::filesystem::perms(0755));
  }
  return found->second;
}

// In a child: becomes `user`, with no supplementary groups.
bool drop_to(const UnprivilegedUser& user) {
  // The order matters: once setuid has given up root, the process may no longer change its groups.
  return ::setgroups(0, nullptr) == 0 && ::setgid(user.gid) == 0 && ::setuid(user.uid) == 0;
}

// Kills what is left of the process group `group`, whose leader has been reaped, and waits until
// it is gone: processes that the leader started and that outlived it (a program under strace,
// whose tracer was killed) go to another parent, which reaps them; a group still there after a
// few seconds is left.
void end_process_group(pid_t group) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The kill is also the test: it succeeds while the group has a member and fails when none is
  // left.
  while (::kill(-group, SIGKILL) == 0 && std::chrono::steady_clock::now() < give_up) {
    ::usleep(1000);
  }
}

}  // namespace

std::optional<UnprivilegedUser> unprivileged_user() {
  const passwd* entry = ::getpwnam("nobody");
  if (entry == nullptr) return std::nullopt;
  return UnprivilegedUser{entry->pw_uid, entry->pw_gid};
}

RunResult run_program(const std::string& program, const std::string& directory,
                      const RunOptions& options) {
  const auto user = unprivileged_user();
  const bool drop = options.as_unprivileged_user && ::geteuid() == 0;
  // The command line grows in a fixed order: wrapper, emulator words, the emulator's -E options,
  // program, arguments. Each part runs what follows it, so a wrapper such as strace starts the
  // emulator, which starts the program.
  std::vector<std::string> arguments = options.wrapper;
  arguments.insert(arguments.end(), emulator().begin(), emulator().end());
  std::vector<std::string> environment = environment_for(directory, options);
  // A library to preload is the program's, not the emulator's: qemu-user hands it to the
  // program's own loader (-E), and the emulator, a program of this machine, never sees it.
  if (runs_under_emulator()) {
    std::erase_if(environment, [&arguments](const std::string& variable) {
      if (!variable.starts_with("LD_PRELOAD=")) return false;
      arguments.insert(arguments.end(), {"-E", variable});
      return true;
    });
  }
  arguments.push_back(drop ? reachable_copy(program) : program);
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  // Taken only now that both vectors are complete, since another push_back could move the strings.
  std::vector<char*> argv = pointers_to(arguments);
  std::vector<char*> envp = pointers_to(environment);

  int output[2];
  // An end that stays -1 means no pipe: the child then closes descriptor 2, and the parent has
  // nothing to read.
  int error[2] = {-1, -1};
  if (!make_pipe(output)) return {};
  if (options.standard_error != StandardError::closed && !make_pipe(error)) return {};
  // The mode belongs to the open pipe end, not to the descriptor number, so it set here holds for
  // the child's descriptor 2 too.
  if (options.standard_error == StandardError::non_blocking) {
    ::fcntl(error[1], F_SETFL, ::fcntl(error[1], F_GETFL) | O_NONBLOCK);
  }
  if (options.standard_error == StandardError::broken_pipe) {
    ::close(error[0]);
    error[0] = -1;
  }

  const pid_t child = ::fork();
  if (child == 0) {
    // A process group of the run's own, so that the deadline reaches whatever the program or its
    // wrapper started.
    if (::setpgid(0, 0) != 0) fail_in_child("setpgid");
    const int nothing = ::open("/dev/null", O_RDONLY);
    if (nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0) fail_in_child("stdin");
    if (::dup2(output[1], STDOUT_FILENO) < 0) fail_in_child("stdout");
    if (error[1] >= 0) {
      if (::dup2(error[1], STDERR_FILENO) < 0) fail_in_child("stderr");
    } else {
      ::close(STDERR_FILENO);
    }
    // Comes before chdir, because a working directory entered earlier would still be the one
    // beneath a new mount, and before the drop of privileges, because mounting needs root.
    if (options.prepare_child) {
      if (const int failure = options.prepare_child(); failure != 0) {
        errno = failure;
        fail_in_child("prepare");
      }
    }
    if (::chdir(directory.c_str()) != 0) fail_in_child("chdir");
    // Soft and hard limit are the same, so an unprivileged program cannot raise its own limit
    // again.
    if (options.address_space_limit) {
      const rlimit limit{*options.address_space_limit, *options.address_space_limit};
      if (::setrlimit(RLIMIT_AS, &limit) != 0) fail_in_child("setrlimit");
    }
    if (drop) {
      if (!user || !drop_to(*user)) fail_in_child("drop privileges");
    }
    ::execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed. It does not search PATH, so the first word must be a path.
    fail_in_child("execve");
  }

  ::close(output[1]);
  // As long as the parent held a write end, its reads would never meet the end of the stream.
  if (error[1] >= 0) ::close(error[1]);
  RunResult result;
  if (child < 0) return result;
  // Set in the parent too, so that a kill at the deadline cannot come before the child's own.
  ::setpgid(child, child);

  int output_descriptor = output[0];
  int error_descriptor = error[0];
  const auto give_up = std::chrono::steady_clock::now() + options.deadline;
  // Goes on until both streams have ended, which takes every process holding a write end, not just
  // the program: a background process that keeps one open holds the loop until the deadline.
  while (output_descriptor >= 0 || error_descriptor >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        give_up - std::chrono::steady_clock::now());
    // Less than a millisecond left is cut to 0 and counts as passed. That also keeps a negative
    // timeout, which means no limit, from reaching poll.
    if (left.count() <= 0) {
      result.timed_out = true;
      ::kill(-child, SIGKILL);
      break;
    }
    // poll skips a negative descriptor, so a stream that has ended no longer wakes the loop.
    pollfd watched[2] = {{output_descriptor, POLLIN, 0}, {error_descriptor, POLLIN, 0}};
    if (::poll(watched, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
    // Any event counts, not just POLLIN: a closed pipe may report POLLHUP alone, and drain has to
    // read the end to close the descriptor.
    if (output_descriptor >= 0 && watched[0].revents != 0) {
      drain(output_descriptor, result.standard_output);
    }
    if (error_descriptor >= 0 && watched[1].revents != 0) {
#ifdef F_GETPIPE_SZ
      // Asked before drain, which may close the descriptor; the last answer stays in the result.
      result.standard_error_pipe_size = ::fcntl(error_descriptor, F_GETPIPE_SZ);
#endif
      const std::size_t before = result.standard_error.size();
      drain(error_descriptor, result.standard_error, options.standard_error_kept,
            &result.standard_error_digest);
      // Compares the kept text, so once standard_error_kept is reached the callback is not called
      // again.
      if (options.on_standard_error && result.standard_error.size() > before) {
        options.on_standard_error(result.standard_error);
      }
    }
  }
  if (output_descriptor >= 0) ::close(output_descriptor);
  if (error_descriptor >= 0) ::close(error_descriptor);

  // A program whose streams are closed may still be running: the deadline holds for it too.
  int status = 0;
  for (;;) {
    // After a timeout the kill has been sent and the wait may block. Before that it only looks,
    // about once a millisecond, so that the deadline can still be noticed.
    const pid_t done = ::waitpid(child, &status, result.timed_out ? 0 : WNOHANG);
    if (done == child) break;
    if (done < 0 && errno != EINTR) return result;
    if (done == 0) {
      if (std::chrono::steady_clock::now() >= give_up) {
        result.timed_out = true;
        ::kill(-child, SIGKILL);
      } else {
        ::usleep(1000);
      }
    }
  }
  // Must follow the reaping: an unreaped leader still counts as a member, and the loop in there
  // would wait out its full five seconds.
  end_process_group(child);
  // A run killed at the deadline normally shows SIGKILL in `signal`, but a program that exited
  // just before the kill still gives its exit status, with timed_out set.
  if (WIFEXITED(status)) {
    result.exited = true;
    result.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// The result does not depend on how the stream is cut. After "abc", three bytes wait in partial_;
// "defghij" then completes the word "abcdefgh", which is mixed in, and leaves "ij" waiting, just
// as a single call with all ten bytes would.
void StreamDigest::add(std::string_view bytes) {
  size_ += bytes.size();
  // Whole words at a time, FNV-style, so that gigabytes go by in a second or two.
  auto mix = [this](const char* word) {
    std::uint64_t value;
    // Copied because the bytes may lie at any address, where reading them as an integer directly
    // would not be allowed.
    std::memcpy(&value, word, sizeof value);
    state_ = (state_ ^ value) * 0x100000001b3u;
  };
  while (!bytes.empty() && (partial_size_ > 0 || bytes.size() < sizeof partial_)) {
    partial_[partial_size_++] = bytes.front();
    bytes.remove_prefix(1);
    if (partial_size_ == sizeof partial_) {
      mix(partial_);
      partial_size_ = 0;
    }
  }
  for (; bytes.size() >= sizeof partial_; bytes.remove_prefix(sizeof partial_)) mix(bytes.data());
  // Bytes are left here only when partial_ is empty, and then fewer than eight, so they fit.
  for (const char byte : bytes) partial_[partial_size_++] = byte;
}

// Works on a copy of the state, so more may be added afterwards. The waiting bytes go in one at a
// time, and the size last.
std::uint64_t StreamDigest::value() const {
  std::uint64_t state = state_;
  for (std::size_t i = 0; i < partial_size_; ++i) {
    state = (state ^ static_cast<unsigned char>(partial_[i])) * 0x100000001b3u;
  }
  return state ^ size_;
}

#ifdef DYNAMIC_READMEACTION_PROGRAM
const std::string dynamic_readme_action_program = DYNAMIC_READMEACTION_PROGRAM;
const std::string dynamic_report_program = DYNAMIC_READMEACTION_REPORT_PROGRAM;
#else
const std::string dynamic_readme_action_program;
const std::string dynamic_report_program;
#endif

// The first two reasons are settled when the tests are built; only a cross build has to look at
// run time whether an emulator is there.
std::string preload_obstacle() {
#if !defined(DYNAMIC_READMEACTION_PROGRAM)
  return "the libraries put in front of the programs' C library stand in for glibc's own "
         "entry points, which this C library does not have";
#elif defined(READMEACTION_SANITIZED)
  return "the sanitizer's runtime must come first among the programs' libraries";
#else
#ifdef READMEACTION_CROSS_BUILD
  // Run natively (i686 on x86-64), a dynamic program of another machine needs that machine's
  // loader at its standard place, which a cross toolchain does not put there.
  if (!runs_under_emulator()) {
    return "the programs are built for another machine and run without an emulator, so the "
           "dynamic loader their dynamic builds name is not here";
  }
#endif
  return {};
#endif
}

// A check that ends by a signal counts as false; std::nullopt is kept for a failed fork or wait.
std::optional<bool> holds_in_child(const std::function<bool()>& check) {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(check() ? 0 : 1);
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child) return std::nullopt;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::string emulated_root_obstacle() {
  const auto& words = emulator();
  if (std::find(words.begin(), words.end(), "-L") == words.end()) return {};
  return "the emulator's -L looks absolute paths up under the target's root first, so \"/\" is "
         "not this machine's root to the programs";
}

bool runs_under_emulator() {
  return !emulator().empty();
}

std::string tracer_obstacle() {
  // Worked out at the first call and kept, as it costs a run. The emulator is ruled out first,
  // since run_program would put its words before /bin/true, a program of this machine.
  static const std::string obstacle = [] {
    if (runs_under_emulator()) {
      return std::string("the programs run under an emulator, whose own calls strace would see");
    }
    if (!std::filesystem::exists("/usr/bin/strace")) return std::string("strace is not installed");
    ScratchDirectory directory;
    RunOptions options;
    options.wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", "/dev/null", "--"};
    // An installed strace may still be forbidden to trace, as in some containers, so only a trial
    // run settles it.
    const RunResult result = run_program("/bin/true", directory.path(), options);
    if (!result.exited || result.exit_status != 0) {
      return "strace cannot trace here: " + result.standard_error;
    }
    return std::string();
  }();
  return obstacle;
}

RunOptions injected_for_path(const std::string& calls, const std::string& injection,
                             const std::string& path, const std::string& trace) {
  RunOptions options;
  // The trace goes to a file by -o, because strace would otherwise write it to the standard error
  // it shares with the program.
  options.wrapper = {"/usr/bin/strace",
                     "-f",
                     "-qq",
                     "-e",
                     "trace=" + calls,
                     "-e",
                     "inject=" + injection,
                     "-P",
                     path,
                     "-o",
                     trace,
                     "--"};
  options.environment = {{"ASAN_OPTIONS", "detect_leaks=0"}};
  return options;
}

// Only the first line goes. Without a newline, npos + 1 wraps to 0 and nothing is erased. The
// digest still covers the removed line.
void drop_tracer_notice(RunResult& result) {
  if (result.standard_error.starts_with("/usr/bin/strace: ")) {
    result.standard_error.erase(0, result.standard_error.find('\n') + 1);
  }
}

void give_to_unprivileged_user(const std::string& path) {
  if (::geteuid() != 0) return;
  const auto user = unprivileged_user();
  if (!user || ::chown(path.c_str(), user->uid, user->gid) != 0) {
    throw std::system_error(errno, std::generic_category(), "chown " + path);
  }
}

// A child makes the real change of user and tries each step, and its exit status names the first
// that failed. Unless the tests run as root there is no change of user, and so no obstacle.
std::string unprivileged_run_obstacle(const std::string& program, const std::string& directory) {
  if (::geteuid() != 0) return {};
  const auto user = unprivileged_user();
  if (!user) return "there is no user 'nobody' to drop to";
  // Made before the fork, so that the parent remembers the copy and run_program later uses the
  // very file tested here.
  const std::string& copy = reachable_copy(program);
  const pid_t child = ::fork();
  if (child == 0) {
    if (!drop_to(*user)) ::_exit(1);
    if (::access(copy.c_str(), X_OK) != 0) ::_exit(2);
    // Execute permission on a directory is the right to enter it.
    if (::access(directory.c_str(), X_OK) != 0) ::_exit(3);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status)) {
    return "could not start a probe process";
  }
  switch (WEXITSTATUS(status)) {
    case 0:
      return {};
    case 1:
      return "cannot switch to user 'nobody'";
    case 2:
      return "user 'nobody' cannot execute " + copy + " (a directory above it is closed)";
    default:
      return "user 'nobody' cannot enter " + directory;
  }
}

}  // namespace readme_test
