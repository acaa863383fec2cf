#pragma once
// The application object: the program's one QApplication, the message loop around the main
// window, and the exception box.
//
// UI thread only: construct exactly one before any window exists and destroy it after the last
// window has gone. The termination signal handler it installs runs on whatever thread the signal
// lands on and does nothing but write one byte into a pipe; the request itself is handled in the
// UI thread.
//
// The loop ends when the main window accepts a close request, the same way for the close box,
// the system menu, Alt+F4, the window's own Cancel button, and SIGTERM / SIGINT, which are
// turned into an ordinary close request. The main window may refuse it (as it does while a
// search runs); the program then goes on as if nothing had been asked.

#include <QApplication>
#include <exception>

class QSocketNotifier;

namespace platform {

// Shows the exception's text in the exception box (an error box captioned "Quendral" with an OK
// button) and returns once the user has dismissed it.
void ShowException(const std::exception& error);

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the main window and dispatches events until that window has accepted a close request.
  // Closing or hiding any other window does not end the loop. Returns the loop's exit code.
  int Run(QWidget* mainWindow);

  // Delivers the event; an exception escaping its handler is shown in the exception box and the
  // loop goes on, as it would after any other handled event.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void InstallTerminationHandlers();
  void RestoreTerminationHandlers();
  void TerminationRequested();

  QWidget* mainWindow_ = nullptr;
  int signalPipe_[2] = {-1, -1};
  QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace platform
