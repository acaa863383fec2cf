#pragma once
// Answers the program's message boxes and modal dialogs in tests as a person would, by pressing
// their buttons, and records every box seen.
//
// UI thread only. The watcher polls the top-level widgets from a UI-thread timer, so it also works
// inside the nested event loops of boxes and dialogs that the code under test opens.

#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

class QWidget;

namespace testing_support {

struct ShownBox {
  std::string text, caption;
  QMessageBox::Icon icon;
  QMessageBox::StandardButtons buttons;
  std::string details;     // what "Show Details..." shows; empty when the box has no details
  QPointer<QWidget> owner;  // the window the box sits over; null for a box of its own
  std::string informative;  // what the box says below its text; empty when nothing
};

// A box that appears while no answer is queued stays open until Answer() is called (from OnShown,
// or from a timer: code blocked under the box's nested loop cannot call it). One left unanswered
// for a minute fails the test and is pressed away rather than hanging it.
// Boxes still open when the watcher is destroyed are pressed away (Cancel if they have it, else
// their escape or default button) so that no nested loop outlives the test. Destroy a watcher from
// test code or a timer of its own, never from inside OnShown or a dialog act.
// With nested boxes open at once, an answer goes to the one shown last: it is on top and the only
// one a person could press.
class BoxWatcher {
 public:
  BoxWatcher();
  ~BoxWatcher();
  BoxWatcher(const BoxWatcher&) = delete;
  BoxWatcher& operator=(const BoxWatcher&) = delete;

  // Queue the answer for the next box; a box already waiting takes it at once.
  void Answer(QMessageBox::StandardButton button);
  // Called when a box appears, before it is answered.
  std::function<void(const ShownBox&)> OnShown;
  const std::vector<ShownBox>& Shown() const;
  // Boxes on screen now.
  int OpenBoxes() const;
  // Next time a modal dialog with this objectName is shown, run act(dialog) once (e.g. check a
  // radio button, press OK).
  void OnDialog(const char* objectName, std::function<void(QWidget*)> act);

 private:
  void Scan();
  void NoteNewBoxes();
  void AnswerWaitingBox();
  void GiveUpOnForgottenBoxes();
  void RunDialogActs();

  struct WaitingBox {
    QPointer<QMessageBox> box;
    QElapsedTimer since;
  };

  QTimer Poll;
  std::vector<ShownBox> Seen;
  std::deque<WaitingBox> Waiting;
  std::deque<QMessageBox::StandardButton> Answers;
  std::vector<std::pair<std::string, std::function<void(QWidget*)>>> DialogActs;
  bool Scanning = false;
};

}  // namespace testing_support
