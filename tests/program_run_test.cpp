// The harness itself, where a fault of its own would skew every later test: a run past its
// deadline leaves nothing of itself running.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>

#include <chrono>
#include <fstream>
#include <string>

#include "program_run.hpp"
#include "scratch_directory.hpp"

namespace readme_test {
namespace {

using namespace std::chrono_literals;

#ifdef __linux__
// Whether `process` still runs: neither gone nor a zombie that no parent has reaped yet.
bool still_runs(pid_t process) {
  std::ifstream status("/proc/" + std::to_string(process) + "/stat");
  std::string line;
  if (!std::getline(status, line)) return false;
  const auto after_name = line.rfind(')');
  return after_name != std::string::npos && line.substr(after_name + 2, 1) != "Z";
}
#endif

TEST(RunPastItsDeadline, LeavesNoProcessOfItsOwnRunning) {
#ifndef __linux__
  GTEST_SKIP() << "a process's state is read from /proc";
#else
  if (runs_under_emulator()) {
    GTEST_SKIP() << "the harness starts every run through the emulator, which runs only the "
                    "target's programs; the harness is the build machine's either way";
  }
  ScratchDirectory directory;
  // A process that the program starts and that would outlive it, and whose number it tells.
  RunOptions options;
  options.arguments = {"-c", "sleep 120 & echo $! >&2; wait"};
  options.deadline = 1s;
  const RunResult result = run_program("/bin/sh", directory.path(), options);
  ASSERT_TRUE(result.timed_out);
  const pid_t started = std::stoi(result.standard_error);
  EXPECT_FALSE(still_runs(started)) << "process " << started << " outlived its run";
  ::kill(started, SIGKILL);
#endif
}

}  // namespace
}  // namespace readme_test
