// The serial channel over a pseudo-terminal, with its receive thread and the Qt event loop:
// opening, the line settings, sending, framing of real bursts, stopping, and the end of a channel
// from inside its own delivery.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "serial/CommWin.h"
#include "system/PreparedAborts.h"
#include "system/Thread.h"
#include "tests/serial/PtyLine.h"
#include "tests/serial/SentBytes.h"
#include "tests/serial/ThreadProbe.h"
#include "tests/support/TempDir.h"
#include "tests/support/UiWait.h"

namespace {

using namespace std::chrono_literals;
using serial_testing::PtyLine;
using serial_testing::SentBytes;
using serial_testing::ThreadSample;
using testing_support::WaitUntil;

// A channel on COM1 mapped to a fresh pty, opened and configured; Listen() starts its receiver
// and records every delivered reply as GetReply gives it.
class Channel : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(line.Ok());
    line.MapToPort(1);
    channel = std::make_unique<TCommWin>(nullptr);
    ASSERT_TRUE(channel->OpenPort(1)) << channel->OpenResult().error;
    ASSERT_EQ(channel->PortNumber(), 1);
    ASSERT_TRUE(channel->ConfigurePort());
  }

  void Listen() {
    const auto before = serial_testing::ThreadIds();
    EXPECT_TRUE(channel->StartReceiver(&started));
    ASSERT_TRUE(channel->ReceiverRunning());
    ASSERT_TRUE(started.WaitFor(5s));
    receiveThread = serial_testing::NewThread(before, "CommWin receive");
    ASSERT_NE(receiveThread, 0);
    channel->SetOnReply([this](TCommWin* from, const TReply& value) {
      EXPECT_EQ(from, channel.get());
      char reply[256];
      from->GetReply(reply);
      replies.emplace_back(reply);
      values.push_back(value);
    });
  }

  // Opens the channel on COM1 anew, now through a link to the test's terminal as a re-plugged
  // adapter is reached through its stable name, sets the meter's line and listens there.
  void ListenThroughLink() {
    ASSERT_EQ(symlink(line.SlavePath().c_str(), link.c_str()), 0);
    setenv("QUENDRAL_COM1", link.c_str(), 1);
    channel = std::make_unique<TCommWin>(nullptr);
    ASSERT_TRUE(channel->OpenPort(1));
    ASSERT_TRUE(channel->ConfigurePort());
    Listen();
  }

  ThreadSample Probe() const {
    ThreadSample sample;
    EXPECT_TRUE(serial_testing::Sample(receiveThread, sample));
    return sample;
  }

  // Writes bytes as the meter and waits until the receive thread has taken all of them and gone
  // back to sleep. dispatch false keeps the event loop still, so posted replies stay queued.
  // (The terminal's queue may look empty while the kernel still holds bytes on their way to it:
  // the channel's own count says when every byte has been taken, while the test holds it.)
  bool Burst(const std::string& bytes, bool dispatch = true) {
    const long long switches = Probe().voluntarySwitches;
    TCommWin* const held = channel.get();
    const std::uint64_t taken = held ? held->BytesReceived() + bytes.size() : 0;
    if (!line.Write(bytes)) return false;
    auto consumed = [&] {
      ThreadSample now;
      return (!held || held->BytesReceived() >= taken) &&
             serial_testing::Sample(receiveThread, now) && now.state == 'S' &&
             now.voluntarySwitches > switches && line.PendingAtSlave() == 0;
    };
    if (dispatch) return WaitUntil(consumed, 5000);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!consumed()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  // A last reply that shows every earlier one has been delivered, and nothing more.
  void ExpectDelivered(const std::vector<std::string>& expected) {
    ASSERT_TRUE(WaitUntil([&] { return replies.size() >= expected.size(); }, 5000));
    ASSERT_TRUE(line.Write("END>\r\n"));
    ASSERT_TRUE(WaitUntil([&] { return replies.size() >= expected.size() + 1; }, 5000));
    std::vector<std::string> withEnd = expected;
    withEnd.emplace_back("END>\r\n");
    EXPECT_EQ(replies, withEnd);
  }

  PtyLine line;
  testing_support::TempDir links;
  const std::string link = links / "COM1";  // what ListenThroughLink opens
  // Outlives the channel: the receive thread may still be inside Signal() when the wait returns.
  platform::OneShotEvent started;
  std::unique_ptr<TCommWin> channel;
  pid_t receiveThread = 0;
  std::vector<std::string> replies;
  std::vector<TReply> values;  // as the handler was given them
};

// ---- Framing of real bursts -------------------------------------------------------------------

struct BurstCase {
  const char* name;
  std::vector<std::string> bursts;  // each is taken in a pass of its own
  std::vector<std::string> replies;
  int clearBeforeBurst = -1;  // ClearReply right before this burst
};

void PrintTo(const BurstCase& c, std::ostream* out) {
  *out << c.name;
}

class ChannelFraming : public Channel, public testing::WithParamInterface<BurstCase> {};

TEST_P(ChannelFraming, DeliversEachCompleteReplyOnce) {
  Listen();
  const BurstCase& c = GetParam();
  for (std::size_t i = 0; i < c.bursts.size(); ++i) {
    if (static_cast<int>(i) == c.clearBeforeBurst) channel->ClearReply();
    ASSERT_TRUE(Burst(c.bursts[i])) << "burst " << i;
  }
  ExpectDelivered(c.replies);
}

const std::string kOf256 = std::string(253, 'x') + ">\r\n";
const std::string kOf300 = std::string(297, 'y') + ">\r\n";

INSTANTIATE_TEST_SUITE_P(
    CommWin, ChannelFraming,
    testing::Values(
        BurstCase{"OneBurst", {"ID>\r\n"}, {"ID>\r\n"}},
        BurstCase{"SplitOverTwoBursts", {"ID>", "\r\n"}, {"ID>\r\n"}},
        BurstCase{"CrCrCompletesNothingUntilATerminator", {">\r\r\n", ">\r\n"}, {">\r\r\n>\r\n"}},
        BurstCase{"DoubleGt", {">>\r\n"}, {">>\r\n"}},
        BurstCase{"CrAndLfInsideArriveUnchanged", {"A\rB\nC\r\n>\r\n"}, {"A\rB\nC\r\n>\r\n"}},
        BurstCase{"Exactly256IsEmpty", {kOf256}, {""}},
        BurstCase{"Of300TheLast44", {kOf300}, {kOf300.substr(256)}},
        BurstCase{"NulInside", {std::string("A\0B>\r\n", 6)}, {"A"}},
        BurstCase{"ClearAfterGtKeepsTheTerminator", {"xy>", "\r\n"}, {"\r\n"}, 1}),
    [](const testing::TestParamInfo<BurstCase>& info) { return std::string(info.param.name); });

// What the handler is given: the whole reply with its NUL bytes, and of a reply longer than the
// receive buffer the bytes that came first, never the wrapped tail that the buffer holds.
TEST_F(Channel, EachReplyIsGivenAsAValueByItsHead) {
  Listen();
  const std::string refusal = "E1 rejected " + std::string(244, '-') + "0 ok>\r\n";
  ASSERT_EQ(refusal.size(), 263u);
  struct ValueCase {
    const char* label;
    std::string sent;
    std::string bytes;
    std::size_t length;
  };
  const ValueCase cases[] = {
      {"short", "ID>\r\n", "ID>\r\n", 5},
      {"with a NUL", std::string("A\0B>\r\n", 6), std::string("A\0B>\r\n", 6), 6},
      {"exactly 256", kOf256, kOf256.substr(0, 255), 256},
      {"a long refusal", refusal, refusal.substr(0, 255), 263},
  };
  for (const ValueCase& c : cases) {
    SCOPED_TRACE(c.label);
    values.clear();
    ASSERT_TRUE(Burst(c.sent));
    ASSERT_TRUE(WaitUntil([&] { return !values.empty(); }, 5000));
    EXPECT_EQ(values.front().bytes, c.bytes);
    EXPECT_EQ(values.front().length, c.length);
    EXPECT_EQ(values.front().Whole(), c.bytes.size() == c.length);
    EXPECT_FALSE(values.front().early) << "a pseudo-terminal has no line to measure";
  }
  // Judged by how it began: the refusal's head is no acceptance, as its wrapped tail would be.
  EXPECT_EQ(values.front().Text()[0], 'E');
  EXPECT_EQ(replies.back().substr(0, 4), "0 ok") << "the receive buffer keeps its wrap";
}

// A reply under way when the next command's ClearReply runs is forgotten up to there; what
// completes it is marked as begun before that command, and a reply dropped unseen before it, or
// framed behind one not yet taken, is counted with the next reply handed over.
TEST_F(Channel, AReplyOutOfTurnIsMarkedSo) {
  Listen();
  ASSERT_TRUE(Burst("E1 refus>"));
  channel->ClearReply();
  ASSERT_TRUE(Burst("\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return values.size() == 1; }, 5000));
  EXPECT_EQ(values[0].bytes, "\r\n");
  EXPECT_TRUE(values[0].begunBeforeClear);
  EXPECT_TRUE(values[0].OutOfTurn());

  ASSERT_TRUE(Burst("OLD>\r\n", false));
  channel->ClearReply();
  ASSERT_TRUE(Burst("NEW>\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return values.size() == 2; }, 5000));
  EXPECT_EQ(values[1].bytes, "NEW>\r\n");
  EXPECT_FALSE(values[1].begunBeforeClear);
  EXPECT_EQ(values[1].behind, 1u) << "the reply dropped before it";

  ASSERT_TRUE(Burst("A>\r\nB>\r\n", false));
  ASSERT_TRUE(WaitUntil([&] { return values.size() == 3; }, 5000));
  EXPECT_EQ(values[2].bytes, "A>\r\n");
  EXPECT_EQ(values[2].behind, 1u) << "B came behind it";
  QTest::qWait(50);
  EXPECT_EQ(values.size(), 3u);
}

TEST_F(Channel, RepliesFramedBeforeTheFirstIsDeliveredComeAsOneDeliveryOfTheFirst) {
  Listen();
  // Nothing is delivered while the thread frames them: one message is on its way, and it
  // delivers the first reply, however many came behind it (a meter flooding its line); the
  // first is the answer, and what came behind it must not take its place.
  struct FloodCase {
    const char* label;
    int replies;
  };
  for (const FloodCase& c : {FloodCase{"two in one burst", 2}, FloodCase{"a flood", 5000}}) {
    SCOPED_TRACE(c.label);
    replies.clear();
    std::string bytes;
    for (int i = 1; i <= c.replies; ++i) bytes += std::to_string(i) + ">\r\n";
    ASSERT_TRUE(Burst(bytes, false));
    ExpectDelivered({"1>\r\n"});
  }
}

TEST_F(Channel, AReplyWithoutAHandlerStaysForGetReply) {
  Listen();
  channel->SetOnReply(nullptr);
  ASSERT_TRUE(Burst("Q>\r\n"));
  QCoreApplication::processEvents();
  char reply[256];
  channel->GetReply(reply);
  EXPECT_STREQ(reply, "Q>\r\n");

  // The delivery without a handler was used up; a handler installed now sees only what follows.
  int calls = 0;
  channel->SetOnReply([&calls](TCommWin*, const TReply&) { ++calls; });
  ASSERT_TRUE(line.Write("R>\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return calls >= 1; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
  channel->GetReply(reply);
  EXPECT_STREQ(reply, "R>\r\n");

  channel->ClearReply();
  channel->GetReply(reply);
  EXPECT_STREQ(reply, "");
}

// ---- Late replies -----------------------------------------------------------------------------

TEST_F(Channel, AReplyFramedBeforeClearReplyIsNeverDelivered) {
  Listen();
  // Framed and posted, then cleared before its delivery: the exchange it answered has been left,
  // and the delivery must not hand an empty reply to the next exchange's handler.
  ASSERT_TRUE(Burst("OLD>\r\n", false));
  channel->ClearReply();
  ASSERT_TRUE(line.Write("NEW>\r\n"));
  ExpectDelivered({"NEW>\r\n"});
}

TEST_F(Channel, AHandlerThatClearsDropsTheSecondReplyOfABurst) {
  Listen();
  channel->SetOnReply([this](TCommWin* from, const TReply&) {
    char reply[256];
    from->GetReply(reply);
    replies.emplace_back(reply);
    from->ClearReply();  // as every step of the dialogue does before its next command
  });
  // Both framed before either is delivered: the one delivery sees the first reply, the answer;
  // the second, framed behind it, is dropped, and no later delivery sees it or an empty reply.
  ASSERT_TRUE(Burst("A>\r\nB>\r\n", false));
  ASSERT_TRUE(WaitUntil([&] { return !replies.empty(); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(replies, (std::vector<std::string>{"A>\r\n"}));
  ExpectDelivered({"A>\r\n"});
}

struct QuietCase {
  const char* name;
  std::vector<std::pair<int, std::string>> writes;  // at ms after the call, the meter writes
  int earliestMs, latestMs;
};

void PrintTo(const QuietCase& c, std::ostream* out) {
  *out << c.name;
}

std::vector<std::pair<int, std::string>> Chatter(int everyMs, int untilMs) {
  std::vector<std::pair<int, std::string>> writes;
  for (int at = everyMs; at <= untilMs; at += everyMs) writes.emplace_back(at, "z");
  return writes;
}

class ChannelQuietLine : public Channel, public testing::WithParamInterface<QuietCase> {};

TEST_P(ChannelQuietLine, RunsOnceTheLineIsQuietAndThrowsAwayWhatCame) {
  Listen();
  const QuietCase& c = GetParam();
  QElapsedTimer clock;
  qint64 ranAt = -1;
  std::string replyWhenRun = "unset";
  std::size_t repliesWhenRun = 0;
  // The line is quiet from its last command on.
  ASSERT_GT(SentBytes(*channel, "ASK\r"), 0);
  clock.start();
  channel->AfterQuietLine([&] {
    ranAt = clock.elapsed();
    char reply[256];
    channel->GetReply(reply);
    replyWhenRun = reply;
    repliesWhenRun = replies.size();
  });
  EXPECT_TRUE(channel->AwaitingQuietLine());
  std::vector<std::unique_ptr<QTimer>> writers;
  for (const auto& [at, bytes] : c.writes) {
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    QObject::connect(timer.get(), &QTimer::timeout, [this, text = bytes] { line.Write(text); });
    timer->start(at);
    writers.push_back(std::move(timer));
  }
  ASSERT_TRUE(WaitUntil([&] { return ranAt >= 0; }, c.latestMs + 3000));
  EXPECT_FALSE(channel->AwaitingQuietLine());
  EXPECT_GE(ranAt, c.earliestMs);
  EXPECT_LE(ranAt, c.latestMs);
  EXPECT_EQ(channel->FellQuiet(), c.latestMs < 5000) << "only the chatter reaches the limit";
  EXPECT_EQ(replyWhenRun, "");
  writers.clear();
  // The '>' of what came is forgotten too: the next CR LF completes nothing and begins the next
  // reply instead.
  ASSERT_TRUE(Burst("\r\n"));
  QTest::qWait(50);
  EXPECT_EQ(replies.size(), repliesWhenRun);
  ASSERT_TRUE(line.Write("OK>\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return replies.size() > repliesWhenRun; }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(
      std::vector<std::string>(replies.begin() + static_cast<long>(repliesWhenRun), replies.end()),
      std::vector<std::string>{"\r\nOK>\r\n"});
}

INSTANTIATE_TEST_SUITE_P(CommWin, ChannelQuietLine,
                         testing::Values(QuietCase{"QuietFromTheStart", {}, 1000, 1500},
                                         QuietCase{"EachByteStartsTheQuietAfresh",
                                                   {{300, "LA"}, {600, "TE>\r\n"}, {900, "X>"}},
                                                   1900,
                                                   2600},
                                         QuietCase{"ALineThatNeverFallsQuietEndsAtTheLimit",
                                                   Chatter(100, 4900), 5000, 5700}),
                         [](const testing::TestParamInfo<QuietCase>& info) {
                           return std::string(info.param.name);
                         });

// A line silent for longer than the wait still waits a whole quiet period from the call: an
// answer given up on may be about to come. One that completes meanwhile goes to the handler as
// usual (the caller decides what it is) and starts the quiet afresh.
TEST_F(Channel, ALineQuietForLongStillWaitsFromTheCall) {
  Listen();
  constexpr auto quiet = 300ms;
  ASSERT_GT(SentBytes(*channel, "ASK\r"), 0);
  QTest::qWait(static_cast<int>(quiet.count()) + 200);  // a silence longer than the wait
  QElapsedTimer clock;
  clock.start();
  qint64 ranAt = -1;
  std::size_t repliesWhenRun = 0;
  channel->AfterQuietLine(
      [&] {
        ranAt = clock.elapsed();
        repliesWhenRun = replies.size();
      },
      quiet, 5 * quiet);
  QTimer late;
  late.setSingleShot(true);
  QObject::connect(&late, &QTimer::timeout, [this] { line.Write("LATE>\r\n"); });
  late.start(100);
  ASSERT_TRUE(WaitUntil([&] { return ranAt >= 0; }, 5000));
  EXPECT_GE(ranAt, 100 + quiet.count() - 20);
  EXPECT_LT(ranAt, 100 + quiet.count() + 300);
  EXPECT_EQ(repliesWhenRun, 1u);
  EXPECT_EQ(replies, std::vector<std::string>{"LATE>\r\n"});
  EXPECT_TRUE(channel->FellQuiet());
}

TEST_F(Channel, AQuietLineWaitStoppedRunsNothing) {
  Listen();
  bool ran = false;
  channel->AfterQuietLine([&ran] { ran = true; }, 100ms, 500ms);
  EXPECT_TRUE(channel->AwaitingQuietLine());
  channel->StopQuietLine();
  EXPECT_FALSE(channel->AwaitingQuietLine());
  QTest::qWait(300);
  EXPECT_FALSE(ran);
}

TEST_F(Channel, AQuietLineWaitGoesWithItsChannel) {
  Listen();
  bool ran = false;
  channel->AfterQuietLine([&ran] { ran = true; });
  channel.reset();
  QTest::qWait(1300);
  EXPECT_FALSE(ran);
}

// ---- Opening ----------------------------------------------------------------------------------

TEST_F(Channel, SecondOpenKeepsTheFirstPort) {
  PtyLine other;
  other.MapToPort(2);
  EXPECT_TRUE(channel->OpenPort(2));
  EXPECT_EQ(channel->PortNumber(), 1);
  EXPECT_EQ(channel->DeviceName(), line.SlavePath());
  EXPECT_TRUE(channel->OpenResult());
}

TEST_F(Channel, IsExclusiveWhileOpen) {
  int exclusive = 0;
  ASSERT_EQ(ioctl(line.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 1);

  TCommWin second(nullptr);
  EXPECT_FALSE(second.OpenPort(1));
  EXPECT_EQ(second.PortNumber(), 0);
  EXPECT_EQ(second.OpenResult().error, EBUSY);

  channel.reset();
  ASSERT_EQ(ioctl(line.Slave(), TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "a closed port must not stay exclusive";
  EXPECT_TRUE(second.OpenPort(1));
  EXPECT_EQ(second.PortNumber(), 1);
}

TEST(CommWinOpen, PortHeldByAnotherProgramDoesNotOpen) {
  PtyLine line;
  ASSERT_TRUE(line.Ok());
  line.MapToPort(3);
  // Tests run as root, which TIOCEXCL does not stop; the lock is what another program holds.
  const int holder = open(line.SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);

  TCommWin channel(nullptr);
  EXPECT_FALSE(channel.OpenPort(3));
  EXPECT_EQ(channel.PortNumber(), 0);
  EXPECT_EQ(channel.OpenResult().error, EBUSY);
  EXPECT_EQ(channel.OpenResult().failure, platform::PortFailure::Held);
  EXPECT_EQ(channel.DeviceName(), line.SlavePath());
  EXPECT_EQ(channel.Send("Hallo\r").failure, platform::PortFailure::NotOpen);
  int exclusive = 0;
  ASSERT_EQ(ioctl(holder, TIOCGEXCL, &exclusive), 0);
  EXPECT_EQ(exclusive, 0) << "a refused open must leave the holder's line alone";
  close(holder);
}

TEST(CommWinOpen, MissingOrUnfitDeviceDoesNotOpen) {
  struct Case {
    const char* path;
    int error;
  };
  for (const Case& c : {Case{"/nonexistent/quendral-com4", ENOENT}, Case{"/dev/null", ENOTTY}}) {
    setenv("QUENDRAL_COM4", c.path, 1);
    TCommWin channel(nullptr);
    EXPECT_FALSE(channel.OpenPort(4)) << c.path;
    EXPECT_EQ(channel.PortNumber(), 0);
    EXPECT_EQ(channel.OpenResult().error, c.error) << c.path;
    EXPECT_EQ(channel.DeviceName(), c.path);
    EXPECT_EQ(channel.Send("Hallo\r").failure, platform::PortFailure::NotOpen);
    platform::OneShotEvent started;
    EXPECT_EQ(channel.StartReceiver(&started).failure, platform::PortFailure::NotOpen);
    EXPECT_FALSE(channel.ReceiverRunning());
  }
  unsetenv("QUENDRAL_COM4");
}

// ---- Line settings and sending ----------------------------------------------------------------

TEST(CommWinLine, ConfigureSetsTheMeterLineAndKeepsHardwareFlowControl) {
  struct Case {
    const char* name;
    tcflag_t cflag;  // flow control and carrier handling the port had
    tcflag_t iflag;
  };
  for (const Case& c : {Case{"none", CLOCAL, 0}, Case{"hardware", CRTSCTS, 0},
                        Case{"software", CLOCAL, IXON | IXOFF}}) {
    SCOPED_TRACE(c.name);
    PtyLine line;
    ASSERT_TRUE(line.Ok());
    // Start from a cooked line with translations, the way a fresh terminal comes.
    termios before{};
    ASSERT_EQ(tcgetattr(line.Slave(), &before), 0);
    before.c_iflag = ICRNL | c.iflag;
    before.c_oflag = OPOST | ONLCR;
    before.c_lflag = ICANON | ECHO | ISIG | IEXTEN;
    before.c_cflag =
        (before.c_cflag & ~(CLOCAL | CRTSCTS | CSIZE)) | CS7 | PARENB | CSTOPB | c.cflag;
    cfsetspeed(&before, B9600);
    ASSERT_EQ(tcsetattr(line.Slave(), TCSANOW, &before), 0);

    line.MapToPort(2);
    TCommWin channel(nullptr);
    ASSERT_TRUE(channel.OpenPort(2));
    EXPECT_TRUE(channel.ConfigurePort());

    termios after{};
    ASSERT_EQ(tcgetattr(line.Slave(), &after), 0);
    EXPECT_EQ(cfgetospeed(&after), B4800);
    EXPECT_EQ(cfgetispeed(&after), B4800);
    EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(after.c_cflag & (PARENB | CSTOPB), 0u);
    EXPECT_NE(after.c_cflag & CREAD, 0u);
    EXPECT_EQ(after.c_iflag & (ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(after.c_oflag & OPOST, 0u);
    EXPECT_EQ(after.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(after.c_cc[VMIN], 0);
    EXPECT_EQ(after.c_cc[VTIME], 0);
    // Hardware flow control as it was; no software flow control; a local line in every case.
    EXPECT_EQ(after.c_cflag & CRTSCTS, c.cflag & CRTSCTS);
    EXPECT_NE(after.c_cflag & CLOCAL, 0u);
    EXPECT_EQ(after.c_iflag & (IXON | IXOFF | IXANY), 0u);

    // Bytes go out as given: no CR to LF, no LF to CR LF.
    ASSERT_EQ(SentBytes(channel, "\r\n\n\r"), 4);
    EXPECT_EQ(line.Read(4, 2s), "\r\n\n\r");
  }
}

TEST_F(Channel, SendWritesExactlyTheBytes) {
  EXPECT_EQ(SentBytes(*channel, "Hallo\r"), 6);
  EXPECT_EQ(line.Read(6, 2s), "Hallo\r");
  EXPECT_EQ(SentBytes(*channel, "AB\0CD", 5), 5);
  EXPECT_EQ(line.Read(5, 2s), std::string("AB\0CD", 5));
  EXPECT_EQ(SentBytes(*channel, "ignored", 0), 0);
  // Nothing else reached the line.
  EXPECT_EQ(line.Read(1, 100ms), "");
}

// ---- Stopping ---------------------------------------------------------------------------------

TEST_F(Channel, StopWhileWaitingEndsTheThread) {
  Listen();
  ASSERT_TRUE(WaitUntil([&] { return Probe().state == 'S'; }, 5000)) << "not waiting for bytes";
  channel->StopReceiver();
  EXPECT_FALSE(channel->ReceiverRunning());
  EXPECT_EQ(serial_testing::ThreadIds().count(receiveThread), 0u);
  channel->StopReceiver();  // nothing runs: returns at once
  EXPECT_FALSE(channel->ReceiverRunning());
  // The port stays usable after the receiver has gone.
  EXPECT_EQ(SentBytes(*channel, "CLOC\r"), 5);
  EXPECT_EQ(line.Read(5, 2s), "CLOC\r");
  channel.reset();
}

TEST_F(Channel, ClosingThePortEndsTheReceiverFirst) {
  Listen();
  EXPECT_TRUE(channel->ClosePort());
  EXPECT_FALSE(channel->ReceiverRunning());
  EXPECT_EQ(serial_testing::ThreadIds().count(receiveThread), 0u);
  EXPECT_EQ(channel->Send("Hallo\r").failure, platform::PortFailure::NotOpen);
  EXPECT_EQ(channel->ClosePort().failure, platform::PortFailure::NotOpen);  // nothing left to close
}

TEST_F(Channel, AStopRightAfterTheStartIsNeverLost) {
  // Stops that come right after the start, many of them before the thread's first wait; a lost
  // wake would leave StopReceiver waiting for ever.
  for (int round = 0; round < 200; ++round) {
    platform::OneShotEvent roundStarted;
    channel->StartReceiver(&roundStarted);
    ASSERT_TRUE(channel->ReceiverRunning());
    channel->StopReceiver();
    ASSERT_FALSE(channel->ReceiverRunning()) << "round " << round;
  }
  // A receiver started after all these stops still listens.
  Listen();
  ASSERT_TRUE(Burst("ID>\r\n"));
  ExpectDelivered({"ID>\r\n"});
}

TEST_F(Channel, ThreadThatCannotStartIsReportedAndNeverSignals) {
  platform::FailThreadStartsForTesting(1);
  platform::OneShotEvent neverSignalled;
  EXPECT_EQ(channel->StartReceiver(&neverSignalled).failure, platform::PortFailure::System);
  EXPECT_FALSE(channel->ReceiverRunning());
  EXPECT_FALSE(neverSignalled.WaitFor(50ms));
  channel->StopReceiver();
  EXPECT_EQ(SentBytes(*channel, "Hallo\r"), 6);
  EXPECT_EQ(line.Read(6, 2s), "Hallo\r");
  // The failure was one start's: the next start works.
  Listen();
  ASSERT_TRUE(Burst("OK>\r\n"));
  ExpectDelivered({"OK>\r\n"});
}

TEST_F(Channel, DeviceGoneLeavesTheThreadAsleepUntilStopped) {
  Listen();
  const long long switches = Probe().voluntarySwitches;
  line.CloseMaster();
  // The hang-up wakes the thread once; then it must go back to sleep for good.
  ASSERT_TRUE(WaitUntil(
      [&] {
        const ThreadSample now = Probe();
        return now.state == 'S' && now.voluntarySwitches > switches;
      },
      5000));
  const ThreadSample before = Probe();
  QTest::qWait(300);
  const ThreadSample after = Probe();
  EXPECT_EQ(after.state, 'S');
  EXPECT_LT(after.cpuNanoseconds - before.cpuNanoseconds, 20'000'000)
      << "the receive thread used CPU while its device was gone";
  EXPECT_LE(after.voluntarySwitches - before.voluntarySwitches, 1);

  EXPECT_EQ(channel->Send("Hallo\r").failure, platform::PortFailure::Gone);
  channel->StopReceiver();
  EXPECT_FALSE(channel->ReceiverRunning());
  EXPECT_TRUE(replies.empty());
}

TEST_F(Channel, DeviceGoneIsToldOnceAndEverySendTellsItAgain) {
  Listen();
  int notices = 0;
  channel->SetOnDeviceGone([&](TCommWin* from) {
    EXPECT_EQ(from, channel.get());
    ++notices;
  });
  EXPECT_FALSE(channel->DeviceGone());
  line.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return notices >= 1; }, 5000));
  EXPECT_TRUE(channel->DeviceGone());
  QTest::qWait(100);
  EXPECT_EQ(notices, 1);
  // A command to a gone device writes nothing and is answered by the notice, never a reply.
  EXPECT_EQ(channel->Send("Hallo\r").failure, platform::PortFailure::Gone);
  ASSERT_TRUE(WaitUntil([&] { return notices >= 2; }, 5000));
  QTest::qWait(100);
  EXPECT_EQ(notices, 2);
  EXPECT_TRUE(replies.empty());
}

// The port is reached through a link, as a re-plugged adapter is through its stable name: Reopen
// fails while the link leads nowhere, and once it leads to a new terminal the channel listens
// there with the meter's line set again.
TEST_F(Channel, ReopenTakesTheSameNameAgainWithANewReceiver) {
  ListenThroughLink();
  int notices = 0;
  channel->SetOnDeviceGone([&](TCommWin*) { ++notices; });
  ASSERT_TRUE(Burst("X>"));  // half a reply from the old device, never to be finished

  line.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return channel->DeviceGone(); }, 5000));
  unlink(link.c_str());
  EXPECT_FALSE(channel->Reopen());
  EXPECT_TRUE(channel->DeviceGone());
  EXPECT_EQ(channel->OpenResult().error, ENOENT);
  EXPECT_FALSE(channel->ReceiverRunning());
  EXPECT_EQ(channel->Send("Hallo\r").failure, platform::PortFailure::Gone);

  PtyLine plugged;
  ASSERT_TRUE(plugged.Ok());
  ASSERT_EQ(symlink(plugged.SlavePath().c_str(), link.c_str()), 0);
  const auto before = serial_testing::ThreadIds();
  ASSERT_TRUE(channel->Reopen());
  EXPECT_FALSE(channel->DeviceGone());
  EXPECT_TRUE(channel->ReceiverRunning());
  EXPECT_EQ(channel->PortNumber(), 1);
  EXPECT_NE(serial_testing::NewThread(before, "CommWin receive"), 0);
  termios settings{};
  ASSERT_EQ(tcgetattr(plugged.Slave(), &settings), 0);
  EXPECT_EQ(cfgetospeed(&settings), B4800);
  EXPECT_EQ(settings.c_lflag & (ICANON | ECHO), 0u);
  EXPECT_EQ(SentBytes(*channel, "Hallo\r"), 6);
  EXPECT_EQ(plugged.Read(6, 2s), "Hallo\r");
  // The old device's '>' is forgotten: CR LF from the new one completes nothing on its own.
  ASSERT_TRUE(plugged.Write("\r\nOK>\r\n"));
  ASSERT_TRUE(WaitUntil([&] { return !replies.empty(); }, 5000));
  QTest::qWait(50);
  EXPECT_EQ(replies, std::vector<std::string>{"\r\nOK>\r\n"});
  channel.reset();
  unsetenv("QUENDRAL_COM1");
}

// What a crash or the display lost sends: the channel's prepared abort goes once, whole, to the
// port open at the time (the new terminal after a Reopen), and nothing once it is withdrawn or the
// port has closed.
TEST_F(Channel, ThePreparedAbortGoesOnceToThePortOpenNow) {
  constexpr const char* Abort = "%!?PRF_ENDE\r";
  channel->PrepareAbort(Abort);
  EXPECT_TRUE(platform::AbortPrepared(1));
  EXPECT_EQ(platform::SendPreparedAborts(), 1);
  EXPECT_EQ(line.Read(12, 2s), Abort);
  EXPECT_FALSE(platform::AbortPrepared(1));
  EXPECT_EQ(platform::SendPreparedAborts(), 0);

  channel->PrepareAbort(Abort);
  channel->PrepareAbort(nullptr);
  EXPECT_FALSE(platform::AbortPrepared(1));

  ListenThroughLink();
  channel->PrepareAbort(Abort);
  line.CloseMaster();
  ASSERT_TRUE(WaitUntil([&] { return channel->DeviceGone(); }, 5000));
  PtyLine plugged;
  ASSERT_TRUE(plugged.Ok());
  unlink(link.c_str());
  ASSERT_EQ(symlink(plugged.SlavePath().c_str(), link.c_str()), 0);
  // Whatever is plugged in now has not shown yet that it is the meter the abort was for.
  ASSERT_TRUE(channel->Reopen());
  EXPECT_FALSE(platform::AbortPrepared(1));
  EXPECT_EQ(platform::SendPreparedAborts(), 0);
  channel->PrepareAbort(Abort);
  EXPECT_EQ(platform::SendPreparedAborts(), 1);
  EXPECT_EQ(plugged.Read(12, 2s), Abort);

  channel->PrepareAbort(Abort);
  channel->ClosePort();
  EXPECT_FALSE(platform::AbortPrepared(1));
  channel.reset();
  unsetenv("QUENDRAL_COM1");
}

TEST_F(Channel, HandlerMayDestroyTheChannel) {
  Listen();
  int calls = 0;
  TCommWin* raw = channel.release();
  raw->SetOnReply([&calls](TCommWin* from, const TReply&) {
    ++calls;
    delete from;
  });
  // Both replies are framed and posted before either is delivered: the first delivery destroys
  // the channel, and the second, still queued for it, must be dropped.
  ASSERT_TRUE(Burst("A>\r\nB>\r\n", false));
  ASSERT_TRUE(WaitUntil([&] { return calls >= 1; }, 5000));
  QCoreApplication::processEvents();
  EXPECT_EQ(calls, 1);
}

}  // namespace
