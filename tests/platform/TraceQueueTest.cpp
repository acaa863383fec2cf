// The trace on a standard error whose reader stalls: the caller never waits for it, the lines
// that do not fit the queue are dropped and counted, and once the reader takes its bytes again
// every line is accounted for, in order. A process of its own: the trace's target is chosen
// once per run.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <regex>
#include <string>

#include "system/Trace.h"

namespace {

// Far more than the queue holds twice over: the writer takes at most one batch before its first
// write waits for the reader, and the queue holds the next one.
constexpr int Lines = 20000;

// Follows the trace lines as they come: each "line N" must be the next one, and each count of
// dropped lines stands for the lines missing right there.
class LineFollower {
 public:
  void Take(const std::string& bytes) {
    pending_ += bytes;
    for (std::size_t end; (end = pending_.find('\n')) != std::string::npos;) {
      Line(pending_.substr(0, end));
      pending_.erase(0, end + 1);
    }
  }
  int Next() const { return next_; }
  int Dropped() const { return dropped_; }
  bool InOrder() const { return inOrder_; }

 private:
  void Line(const std::string& line) {
    std::smatch match;
    if (std::regex_search(line, match, TraceLine)) {
      inOrder_ = inOrder_ && std::stoi(match[1]) == next_;
      ++next_;
    } else if (std::regex_search(line, match, CountLine)) {
      next_ += std::stoi(match[1]);
      dropped_ += std::stoi(match[1]);
    }
  }
  const std::regex TraceLine{" COM1 line ([0-9]+)$"};
  const std::regex CountLine{" - ([0-9]+) trace lines dropped$"};
  std::string pending_;
  int next_ = 0;
  int dropped_ = 0;
  bool inOrder_ = true;
};

// Reads the pipe until every line is accounted for, or 10 s have passed.
void Follow(int fd, LineFollower& follower) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (follower.Next() < Lines && std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) follower.Take(std::string(buffer, static_cast<std::size_t>(got)));
  }
}

TEST(TraceQueue, AStalledReaderCostsCountedLinesNeverTheCaller) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  const int savedError = ::dup(STDERR_FILENO);
  ASSERT_GE(savedError, 0);
  ASSERT_EQ(::dup2(fds[1], STDERR_FILENO), STDERR_FILENO);
  ::close(fds[1]);
  // Full before the first trace line: the writer's first write waits for the reader.
  ASSERT_EQ(::fcntl(STDERR_FILENO, F_SETFL, O_NONBLOCK), 0);
  std::size_t filled = 0;
  const std::string block(4096, '#');
  // Blocks while they fit, then single bytes: not even a short line finds room.
  for (const std::size_t size : {block.size(), std::size_t{1}}) {
    for (ssize_t n; (n = ::write(STDERR_FILENO, block.data(), size)) > 0;)
      filled += static_cast<std::size_t>(n);
  }
  ASSERT_EQ(::fcntl(STDERR_FILENO, F_SETFL, 0), 0);
  ASSERT_GT(filled, 0u);

  ::setenv("QUENDRAL_TRACE", "-", 1);
  ASSERT_TRUE(platform::TraceEnabled());
  // Returns although nothing can be written: the lines wait in the queue or are dropped.
  for (int i = 0; i < Lines; ++i) platform::Trace(1, "line " + std::to_string(i));
  EXPECT_FALSE(platform::FlushTrace(std::chrono::milliseconds(50)));

  LineFollower follower;
  Follow(fds[0], follower);
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  ::close(fds[0]);

  // Every line written once, in order, or counted where it is missing.
  EXPECT_EQ(follower.Next(), Lines);
  EXPECT_TRUE(follower.InOrder());
  EXPECT_GT(follower.Dropped(), 0);
  EXPECT_TRUE(platform::TraceEnabled());
}

}  // namespace
