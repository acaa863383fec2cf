#include "platform/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "record/PreparedRecords.h"
#include "system/EndingSignals.h"
#include "system/PreparedAborts.h"
#include "system/Trace.h"

namespace platform {

namespace {

// The signals that end the program in order (EndingSignals.h) come through the one signal pipe.

// The write end of the application's signal pipe, or -1. A lock-free atomic is safe to read
// from a signal handler.
std::atomic<int> SignalWriteFd{-1};

// The one signal pipe and the actions the ending signals had before it, from CatchEndingSignals
// until ReleaseEndingSignals (main thread).
struct SignalCatch {
  int pipe[2] = {-1, -1};
  std::vector<std::pair<int, struct sigaction>> previous;
};
SignalCatch& EndingSignals();

extern "C" void OnEndingSignal(int signal) {
  // write() may change errno under the feet of whatever code the signal interrupted.
  const int savedErrno = errno;
  const int fd = SignalWriteFd.load();
  if (fd >= 0) {
    // The byte tells which signal came, for the trace.
    const auto byte = static_cast<unsigned char>(signal);
    // A full pipe (EAGAIN) already holds a wake-up, so a lost byte loses no request.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

// The message loop runs, and the exit code when the process is ended from under it.
std::atomic<bool> LoopRunning{false};
std::atomic<int> DisplayLostExitCode{1};

// Qt ends the process with exit() when the window system's connection breaks (the X server
// died, an ssh -X connection dropped) while its loop runs: nothing of the program's own ending
// can run any more, the windows are gone with the display. What is under way with a meter is
// abandoned with the words prepared for it, and the process ends with its documented code.
extern "C" void OnExitDuringLoop() {
  if (!LoopRunning.exchange(false)) return;
  const int sent = SendPreparedAborts();
  const int recorded = download_record::WritePreparedRecords("display lost");
  if (TraceEnabled()) {
    Trace(0, "the window system ended the program (its display went away): " +
                 std::to_string(sent) + " abandoned exchanges told so, " +
                 std::to_string(recorded) + " downloads recorded");
    FlushTrace(std::chrono::milliseconds(500));
  }
  // The toolkit's own words on why, when standard error takes them.
  FlushStandardError(std::chrono::milliseconds(500));
  std::_Exit(DisplayLostExitCode.load());
}

// Qt's messages as its own handler words them, through the queued writer of standard error; a
// fatal one at once, as the process ends right after it.
void QueuedToolkitMessage(QtMsgType type, const QMessageLogContext& context,
                          const QString& message) {
  const std::string line = qFormatLogMessage(type, context, message).toLocal8Bit().toStdString();
  if (type != QtFatalMsg) {
    WriteStandardError(line);
    return;
  }
  FlushStandardError(std::chrono::milliseconds(500));
  const std::string output = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, output.data(), output.size());
}

// Empties the pipe; returns the first signal it held, 0 when none.
int DrainPipe(int fd) {
  int first = 0;
  unsigned char bytes[64];
  for (;;) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) {
      if (first == 0) first = bytes[0];
      continue;
    }
    // A signal landing during the read interrupts it without having emptied the pipe.
    if (got < 0 && errno == EINTR) continue;
    return first;  // empty (EAGAIN on the non-blocking end) or closed
  }
}

SignalCatch& EndingSignals() {
  static SignalCatch signalCatch;
  return signalCatch;
}

}  // namespace

bool CatchEndingSignals() {
  SignalCatch& c = EndingSignals();
  if (c.pipe[1] >= 0) return true;
  if (::pipe2(c.pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
    c.pipe[0] = c.pipe[1] = -1;
    return false;
  }
  SignalWriteFd.store(c.pipe[1]);
  struct sigaction action {};
  action.sa_handler = OnEndingSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : EndingSignalNumbers()) {
    struct sigaction before {};
    if (::sigaction(signal, &action, &before) == 0) c.previous.emplace_back(signal, before);
  }
  return true;
}

void ReleaseEndingSignals() {
  SignalCatch& c = EndingSignals();
  if (c.pipe[1] < 0) return;
  for (const auto& [signal, before] : c.previous) ::sigaction(signal, &before, nullptr);
  c.previous.clear();
  SignalWriteFd.store(-1);
  ::close(c.pipe[0]);
  ::close(c.pipe[1]);
  c.pipe[0] = c.pipe[1] = -1;
}

void ShowException(const std::exception& error) {
  MessageBox(error.what(), "Quendral", MB_OK | MB_ICONERROR);
}

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {
  // Only the main window's close ends the loop: hidden search windows and boxes have no say.
  setQuitOnLastWindowClosed(false);
  InstallTerminationHandlers();
}

Application::~Application() {
  RestoreTerminationHandlers();
}

int Application::Run(QWidget* mainWindow, std::function<void()> endProgram) {
  mainWindow_ = mainWindow;
  endProgram_ = std::move(endProgram);
  ending_ = false;
  mainWindow->show();
  // A signal that came in before the loop ran is still waiting in the pipe; the notifier takes
  // it up as soon as the loop starts, so nothing is asked before the window can answer.
  if (signalNotifier_ != nullptr) signalNotifier_->setEnabled(true);
  LoopRunning = true;
  const int code = exec();
  LoopRunning = false;
  if (signalNotifier_ != nullptr) signalNotifier_->setEnabled(false);
  mainWindow_ = nullptr;
  endProgram_ = nullptr;
  return code;
}

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    const bool handled = QApplication::notify(receiver, event);
    if (mainWindow_ != nullptr && receiver == mainWindow_ && event->type() == QEvent::Close &&
        event->isAccepted()) {
      quit();
    }
    return handled;
  } catch (const std::exception& error) {
    ShowException(error);
    return false;
  }
}

void Application::InstallTerminationHandlers() {
  // Without the pipe the signals keep their default action and end the program at once.
  if (!CatchEndingSignals()) return;
  signalNotifier_ = new QSocketNotifier(EndingSignals().pipe[0], QSocketNotifier::Read, this);
  // Until Run there is no window to ask (a box shown during start-up runs a loop of its own).
  signalNotifier_->setEnabled(false);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] { TerminationRequested(); });
  // Registered once per process; it does nothing unless a loop of Run is under way.
  static const bool exitHookSet = std::atexit(OnExitDuringLoop) == 0;
  static_cast<void>(exitHookSet);
}

void Application::QueueToolkitMessages() {
  qInstallMessageHandler(QueuedToolkitMessage);
}

void Application::SetDisplayLostExitCode(int code) {
  DisplayLostExitCode = code;
}

void Application::RestoreTerminationHandlers() {
  delete signalNotifier_;
  signalNotifier_ = nullptr;
  ReleaseEndingSignals();
}

void Application::TerminationRequested() {
  const int signal = DrainPipe(EndingSignals().pipe[0]);
  // One ending per run: a second signal, perhaps taken up by a loop that the ending itself is
  // inside of, has nothing left to ask.
  if (ending_ || mainWindow_ == nullptr) return;
  ending_ = true;
  if (TraceEnabled()) Trace(0, SignalName(signal) + ": the program ends");
  if (endProgram_) endProgram_();
  if (mainWindow_ != nullptr) mainWindow_->close();
  // Ended whether or not the main window agreed: every loop returns, nested ones included.
  // (quit() would ask the windows again and give way to one that refuses.)
  exit(0);
}

}  // namespace platform
