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

#include "platform/Trace.h"

namespace {

constexpr int Lines = 6000;

// Reads what the pipe holds until `done` says so or 10 s have passed.
template <typename Done>
std::string ReadUntil(int fd, Done done) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done(text) && std::chrono::steady_clock::now() < deadline) {
    pollfd in{fd, POLLIN, 0};
    if (::poll(&in, 1, 100) <= 0) continue;
    char buffer[65536];
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) text.append(buffer, static_cast<std::size_t>(got));
  }
  return text;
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
  for (ssize_t n; (n = ::write(STDERR_FILENO, block.data(), block.size())) > 0;)
    filled += static_cast<std::size_t>(n);
  ASSERT_EQ(::fcntl(STDERR_FILENO, F_SETFL, 0), 0);
  ASSERT_GT(filled, 0u);

  ::setenv("QUENDRAL_TRACE", "-", 1);
  ASSERT_TRUE(platform::TraceEnabled());
  // Returns although nothing can be written: the lines wait in the queue or are dropped.
  for (int i = 0; i < Lines; ++i) platform::Trace(1, "line " + std::to_string(i));
  EXPECT_FALSE(platform::FlushTrace(std::chrono::milliseconds(50)));

  const std::regex countLine(" - ([0-9]+) trace lines dropped\n");
  const std::string text =
      ReadUntil(fds[0], [&](const std::string& got) { return std::regex_search(got, countLine); });
  ::dup2(savedError, STDERR_FILENO);
  ::close(savedError);
  ::close(fds[0]);

  std::smatch count;
  ASSERT_TRUE(std::regex_search(text, count, countLine)) << text.substr(text.size() - 200);
  const int dropped = std::stoi(count[1]);
  EXPECT_GT(dropped, 0);
  // The lines written are the first ones, each once, in order; the rest are the count.
  const std::string lines = text.substr(filled);
  const std::regex traceLine(" COM1 line ([0-9]+)\n");
  int expected = 0;
  for (auto it = std::sregex_iterator(lines.begin(), lines.end(), traceLine);
       it != std::sregex_iterator(); ++it, ++expected) {
    ASSERT_EQ(std::stoi((*it)[1]), expected);
  }
  EXPECT_EQ(expected + dropped, Lines);
  EXPECT_TRUE(platform::TraceEnabled());
}

}  // namespace
