// The system-call layer under real interruptions: a signal handler installed without SA_RESTART
// makes blocking calls fail with EINTR, or return early with part of the work done.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "scratch_directory.hpp"
#include "system_calls_posix.hpp"

namespace readme {
namespace {

using namespace std::chrono_literals;

std::atomic<int> interruptions{0};

void count_interruption(int) {
  interruptions.fetch_add(1);
}

// Sends SIGALRM every `period` to this process while it lives; the handler lets interrupted
// calls fail instead of restarting them.
class Interrupter {
 public:
  explicit Interrupter(std::chrono::microseconds period) {
    struct sigaction action{};
    action.sa_handler = count_interruption;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;
    sigaction(SIGALRM, &action, &previous_);
    const auto usec = static_cast<suseconds_t>(period.count());
    const itimerval timer{{0, usec}, {0, usec}};
    setitimer(ITIMER_REAL, &timer, nullptr);
    interruptions = 0;
  }
  Interrupter(const Interrupter&) = delete;
  Interrupter& operator=(const Interrupter&) = delete;
  ~Interrupter() {
    const itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &previous_, nullptr);
  }

 private:
  struct sigaction previous_{};
};

// Other threads must not take the signal, or the call under test would never see it.
void block_alarm_in_this_thread() {
  sigset_t alarm;
  sigemptyset(&alarm);
  sigaddset(&alarm, SIGALRM);
  pthread_sigmask(SIG_BLOCK, &alarm, nullptr);
}

struct Pipe {
  Pipe() { EXPECT_EQ(pipe(ends), 0); }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;
  ~Pipe() {
    for (int end : ends) {
      if (end >= 0) close(end);
    }
  }
  void close_end(int which) {
    close(ends[which]);
    ends[which] = -1;
  }
  int ends[2] = {-1, -1};
};

TEST(InterruptedCall, ReadIsTriedAgain) {
  Pipe pipe;
  std::thread writer([&] {
    block_alarm_in_this_thread();
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(write(pipe.ends[1], "late", 4), 4);
  });
  char buffer[8];
  Result<std::size_t> count = 0;
  {
    Interrupter interrupter(10ms);
    // The read end, lent to a File for the call and taken back.
    File end(pipe.ends[0]);
    count = read_some(end, buffer, sizeof buffer, "pipe");
    static_cast<void>(end.release());
  }
  writer.join();
  EXPECT_GT(interruptions.load(), 0);
  ASSERT_TRUE(count) << ErrorText(count.error()).text();
  EXPECT_EQ(std::string(buffer, *count), "late");
}

TEST(InterruptedCall, OpenIsTriedAgain) {
  readme_test::ScratchDirectory directory;
  const std::string fifo = directory / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::thread writer([&] {
    block_alarm_in_this_thread();
    std::this_thread::sleep_for(200ms);
    // Without a reader a non-blocking open fails with ENXIO: keep trying for a while, but never
    // wait for a reader that gave up.
    for (int attempt = 0; attempt < 500; ++attempt) {
      if (const int end = open(fifo.c_str(), O_WRONLY | O_NONBLOCK); end >= 0) {
        close(end);
        return;
      }
      std::this_thread::sleep_for(10ms);
    }
  });
  Result<File> opened = unexpected(Error("open", EINVAL));
  {
    Interrupter interrupter(10ms);
    // Opening a named pipe for reading waits until a writer comes.
    opened = open_file(fifo.c_str(), O_RDONLY | O_CLOEXEC);
  }
  writer.join();
  EXPECT_GT(interruptions.load(), 0);
  EXPECT_TRUE(opened) << ErrorText(opened.error()).text();
}

TEST(InterruptedCall, ShortWritesAreContinued) {
  // Far more than a pipe holds, so the writer blocks and signals cut its writes short.
  std::string bytes(4 << 20, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 131 % 251);
  Pipe pipe;
  std::string received;
  std::thread reader([&] {
    block_alarm_in_this_thread();
    char buffer[4096];
    for (;;) {
      const ssize_t count = read(pipe.ends[0], buffer, sizeof buffer);
      if (count <= 0) break;
      received.append(buffer, static_cast<std::size_t>(count));
      std::this_thread::sleep_for(20us);
    }
  });
  Result<void> written;
  {
    Interrupter interrupter(500us);
    written = write_all(pipe.ends[1], bytes, "pipe");
  }
  pipe.close_end(1);
  reader.join();
  EXPECT_GT(interruptions.load(), 0);
  ASSERT_TRUE(written) << ErrorText(written.error()).text();
  EXPECT_TRUE(received == bytes) << "received " << received.size() << " of " << bytes.size();
}

TEST(FileOwnership, ClosesOnceAndOnlyItsOwn) {
  const int first = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_GE(first, 0);
  std::optional<File> stale(std::in_place, first);
  {
    File moved(std::move(*stale));
  }
  EXPECT_EQ(fcntl(first, F_GETFD), -1) << "the descriptor was left open";
  // The number is free again and goes to the next open. The owner moved from outlives that; were
  // it still to hold the number, it would close the new descriptor as it goes.
  const int reused = open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(reused, first);
  stale.reset();
  EXPECT_NE(fcntl(reused, F_GETFD), -1) << "a stale owner closed a descriptor it no longer owns";
  close(reused);
}

TEST(WriteAll, ReportsTheFailureOfAWrite) {
  Pipe pipe;
  pipe.close_end(0);
  // For this write alone, a pipe without a reader fails the call instead of ending the process.
  struct sigaction ignore{};
  struct sigaction previous{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  const auto written = write_all(pipe.ends[1], "lost", "pipe");
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_FALSE(written);
  EXPECT_EQ(ErrorText(written.error()).text(), "write pipe: broken pipe");
}

}  // namespace
}  // namespace readme
