// Faults that a run meets only by chance, made to happen at a known point by calls of the C
// library changed through LD_PRELOAD (interposed_calls.cpp): a standard error that takes part of
// the panic, a file that grows after its status was taken, a named pipe that takes an entry's
// name after the look before its open.
#include <gtest/gtest.h>

#include <filesystem>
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

TEST_F(InterposedCalls, APanicCutShortIsContinuedWhereItStopped) {
  ScratchDirectory directory;
  fs::create_directory(directory / "README.md");
  expect_panic(
      run_interposed(dynamic_readme_action_program, directory, "READMEACTION_SHORT_WRITEV", "10"),
      "open README.md: is a directory");
}

TEST_F(InterposedCalls, AFileThatGrewSinceItsStatusIsReadToItsEnd) {
  ScratchDirectory directory;
  const std::string content(1000, 'g');
  write_file(directory / "grown", content);
  expect_success(
      run_interposed(dynamic_report_program, directory, "READMEACTION_UNDERSTATED_SIZE", "5"),
      "ran stuff\n# Readme\n" + content + "\n" + directory.path() + "\n");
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

}  // namespace
}  // namespace readme_test
