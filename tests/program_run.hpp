// Runs a built program in a directory the way a CI step would, and captures what it did.
#pragma once

#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace readme_test {

// A running checksum of a byte stream, whatever pieces it comes in: for output too large to keep.
class StreamDigest {
 public:
  void add(std::string_view bytes);
  // The checksum of everything added so far.
  [[nodiscard]] std::uint64_t value() const;
  [[nodiscard]] std::uint64_t size() const { return size_; }

 private:
  std::uint64_t state_ = 0xcbf29ce484222325u;
  std::uint64_t size_ = 0;
  char partial_[8] = {};
  std::size_t partial_size_ = 0;
};

enum class StandardError {
  captured,      // a pipe the test reads
  closed,        // descriptor 2 is not open
  broken_pipe,   // a pipe whose read end is closed before the program starts
  non_blocking,  // a captured pipe whose write end is in non-blocking mode
};

struct RunOptions {
  std::vector<std::string> arguments;
  // Environment changes over the test's own: a value to set, or std::nullopt to unset. PWD is
  // set to the directory unless named here.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
  // False: the program gets PWD and `environment` alone, in that order of names.
  bool inherit_environment = true;
  StandardError standard_error = StandardError::captured;
  // As root, the program runs as nobody; as any other user, as that user, who is unprivileged
  // already.
  bool as_unprivileged_user = false;
  std::optional<rlim_t> address_space_limit;
  // Runs in the child before it changes into the directory; returns 0 or an error number.
  std::function<int()> prepare_child;
  // Keeps at most this many bytes of standard error in RunResult::standard_error; the digest
  // covers all of it.
  std::size_t standard_error_kept = std::string::npos;
  // Called with all of standard error received so far, each time more arrives. The program waits
  // meanwhile once the pipe is full, so this may act at a known point of a long report.
  std::function<void(const std::string&)> on_standard_error;
  // Put in front of the program, as in {"strace", "-f", "--"}.
  std::vector<std::string> wrapper;
  // Past it, every process of the run (the program, a wrapper and whatever they started) is
  // killed, and the run waits until none of them is left.
  std::chrono::seconds deadline{30};
};

struct RunResult {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  bool timed_out = false;
  std::string standard_output;
  std::string standard_error;
  StreamDigest standard_error_digest;
  // What the standard-error pipe held when the program was done with it (Linux), or -1.
  int standard_error_pipe_size = -1;
};

RunResult run_program(const std::string& program, const std::string& directory,
                      const RunOptions& options = {});

// The environment, as NAME=VALUE strings, that run_program gives the program.
std::vector<std::string> environment_for(const std::string& directory, const RunOptions& options);

// Whether the programs are built for another machine and run under an emulator.
bool runs_under_emulator();
// Why the emulator shows the programs other absolute paths than this machine's, or empty when it
// does not: qemu-user's -L looks every absolute path up under the target's root first.
std::string emulated_root_obstacle();

// The programs linked dynamically, so that a library can be put in front of their C library
// with LD_PRELOAD (the programs themselves where they are dynamic).
extern const std::string dynamic_readme_action_program;
extern const std::string dynamic_report_program;

// Why a library cannot be put in front of the programs' C library here, or empty when it can.
std::string preload_obstacle();

// Runs `check` in a child process, so that what it changes (a mount namespace, a resource limit)
// ends with it: `check`'s answer, or std::nullopt when no child could be started.
std::optional<bool> holds_in_child(const std::function<bool()>& check);

// Why strace cannot trace a program here, or empty when it can.
std::string tracer_obstacle();

// Options that run the program under strace, tracing `calls` into the file `trace` and injecting
// `injection` (as in "read:error=EAGAIN:when=1") into those of them that name `path`, with the
// leak checker off (it cannot follow a traced program).
RunOptions injected_for_path(const std::string& calls, const std::string& injection,
                             const std::string& path, const std::string& trace);
// Takes from standard error the line where strace first says what such a path leads to.
void drop_tracer_notice(RunResult& result);

// The account permission tests run as: nobody, when the tests run as root.
struct UnprivilegedUser {
  unsigned uid;
  unsigned gid;
};
std::optional<UnprivilegedUser> unprivileged_user();

// Makes the unprivileged user the owner of `path`, when the tests run as root.
void give_to_unprivileged_user(const std::string& path);

// Why `program` cannot be run as the unprivileged user from `directory`, or empty when it can.
std::string unprivileged_run_obstacle(const std::string& program, const std::string& directory);

}  // namespace readme_test
