#include "platform/Application.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <QWidget>
#include <atomic>
#include <cerrno>

#include "platform/MessageBox.h"

namespace platform {

namespace {

// A desktop logout sends SIGTERM (then SIGKILL), Ctrl-C SIGINT, a closed terminal SIGHUP.
constexpr int TerminationSignals[] = {SIGTERM, SIGINT, SIGHUP};
constexpr int TerminationSignalCount = 3;

// The write end of the application's signal pipe, or -1. A lock-free atomic is safe to read
// from a signal handler.
std::atomic<int> SignalWriteFd{-1};
struct sigaction PreviousActions[TerminationSignalCount];

extern "C" void OnTerminationSignal(int) {
  // write() may change errno under the feet of whatever code the signal interrupted.
  const int savedErrno = errno;
  const int fd = SignalWriteFd.load();
  if (fd >= 0) {
    const char byte = 1;
    // A full pipe (EAGAIN) already holds a wake-up, so a lost byte loses no request.
    [[maybe_unused]] const ssize_t written = ::write(fd, &byte, 1);
  }
  errno = savedErrno;
}

void DrainPipe(int fd) {
  char bytes[64];
  for (;;) {
    const ssize_t got = ::read(fd, bytes, sizeof bytes);
    if (got > 0) continue;
    // A signal landing during the read interrupts it without having emptied the pipe.
    if (got < 0 && errno == EINTR) continue;
    return;  // empty (EAGAIN on the non-blocking end) or closed
  }
}

}  // namespace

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
  const int code = exec();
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
  if (::pipe2(signalPipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
    signalPipe_[0] = signalPipe_[1] = -1;
    return;
  }
  SignalWriteFd.store(signalPipe_[1]);
  signalNotifier_ = new QSocketNotifier(signalPipe_[0], QSocketNotifier::Read, this);
  // Until Run there is no window to ask (a box shown during start-up runs a loop of its own).
  signalNotifier_->setEnabled(false);
  connect(signalNotifier_, &QSocketNotifier::activated, this, [this] { TerminationRequested(); });

  struct sigaction action {};
  action.sa_handler = OnTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int i = 0; i < TerminationSignalCount; ++i) {
    ::sigaction(TerminationSignals[i], &action, &PreviousActions[i]);
  }
}

void Application::RestoreTerminationHandlers() {
  if (signalPipe_[1] < 0) return;
  for (int i = 0; i < TerminationSignalCount; ++i) {
    ::sigaction(TerminationSignals[i], &PreviousActions[i], nullptr);
  }
  SignalWriteFd.store(-1);
  delete signalNotifier_;
  signalNotifier_ = nullptr;
  ::close(signalPipe_[0]);
  ::close(signalPipe_[1]);
  signalPipe_[0] = signalPipe_[1] = -1;
}

void Application::TerminationRequested() {
  DrainPipe(signalPipe_[0]);
  // One ending per run: a second signal, perhaps taken up by a loop that the ending itself is
  // inside of, has nothing left to ask.
  if (ending_ || mainWindow_ == nullptr) return;
  ending_ = true;
  if (endProgram_) endProgram_();
  if (mainWindow_ != nullptr) mainWindow_->close();
  // Ended whether or not the main window agreed: every loop returns, nested ones included.
  // (quit() would ask the windows again and give way to one that refuses.)
  exit(0);
}

}  // namespace platform
