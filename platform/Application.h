#pragma once
// The application object: the program's one QApplication, the message loop around the main
// window, and the exception box.
//
// UI thread only: construct exactly one before any window exists and destroy it after the last
// window has gone. The termination signal handler it installs runs on whatever thread the signal
// lands on and does nothing but write one byte into a pipe; the request itself is handled in the
// UI thread, also inside the nested loop of an open box.
//
// The loop ends when the main window accepts a close request, the same way for the close box,
// the system menu, Alt+F4 and the window's own Cancel button; the main window may refuse it (as
// it does while a search runs). SIGTERM, SIGINT, SIGQUIT and SIGHUP (a logout, kill, Ctrl-C,
// Ctrl-\, a closed terminal), and every other signal that can be caught and would end the process
// (SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGPOLL, SIGXCPU, SIGPWR, SIGSTKFLT, the
// real-time signals) are never refused: all come through the one signal pipe, the program's own
// ending runs (Run's endProgram), then the loop ends. A signal that comes while the program is
// ending changes nothing: it cannot interrupt what is being written to a port, as the handler only
// writes into the pipe. The handlers stay installed until the application object goes, so that the
// windows are destroyed in order.
//
// When the toolkit itself ends the process while the loop runs (its display connection broke),
// an exit hook sends the prepared aborts (PreparedAborts.h), writes the prepared download records
// ("display lost", record/PreparedRecords.h) and ends the process with the code given to
// SetDisplayLostExitCode.

#include <signal.h>

#include <QApplication>
#include <exception>
#include <functional>
#include <utility>
#include <vector>

class QSocketNotifier;

namespace platform {

// Takes the signals that end a program on request into the one signal pipe from now on, before
// the application object exists (the program's start, before it opens anything that someone
// else could have made): a signal that comes meanwhile waits there, and Run's loop ends the
// program with it in order as soon as it runs. The application object takes the pipe over (or
// makes it, when this was not called); its destructor puts the actions before back. Main thread.
// False when no pipe could be made (the signals then keep their default action).
bool CatchEndingSignals();
void ReleaseEndingSignals();

// Shows the exception's text in the exception box (an error box captioned "Quendral" with an OK
// button) and returns once the user has dismissed it.
void ShowException(const std::exception& error);

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  ~Application() override;
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Shows the main window and dispatches events until that window has accepted a close request
  // or a termination signal came. On such a signal endProgram (if given) runs once, to end the
  // program's work in an orderly way, before the loop ends. Closing or hiding any other window
  // does not end the loop. Returns the loop's exit code.
  int Run(QWidget* mainWindow, std::function<void()> endProgram = {});

  // From now on Qt's messages go to standard error through a queue (WriteStandardError), so a
  // standard error that nobody reads never holds up the UI thread.
  static void QueueToolkitMessages();

  // The exit code of a process that the toolkit ends from under Run's loop (1 until set).
  static void SetDisplayLostExitCode(int code);

  // Delivers the event; an exception escaping its handler is shown in the exception box and the
  // loop goes on, as it would after any other handled event.
  bool notify(QObject* receiver, QEvent* event) override;

 private:
  void InstallTerminationHandlers();
  void RestoreTerminationHandlers();
  void TerminationRequested();

  QWidget* mainWindow_ = nullptr;
  std::function<void()> endProgram_;
  bool ending_ = false;
  QSocketNotifier* signalNotifier_ = nullptr;
};

}  // namespace platform
