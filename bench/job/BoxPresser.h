#pragma once
// Answers the program's message boxes the moment they appear, as a quick user would, and notes
// each one with the time it was shown (the bench's clock), so that a figure can end at a box.
//
// UI thread only. It watches the application's Show events instead of polling the windows, so it
// adds no wake-ups of its own: the idle figures stay the program's. A box with Cancel (an error
// with Retry/Cancel) is cancelled, so a failing run ends instead of repeating; any other box gets
// its default button.

#include <QObject>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

class QMessageBox;

namespace bench {

using Clock = std::chrono::steady_clock;

struct SeenBox {
  std::string text;
  Clock::time_point shown;
};

class BoxPresser : public QObject {
 public:
  BoxPresser();
  ~BoxPresser() override;

  const std::vector<SeenBox>& Seen() const { return seen_; }
  // How many boxes with exactly this text have been seen.
  int Count(const std::string& text) const;
  // Called after a box has been noted, before it is pressed.
  std::function<void(const SeenBox&)> OnShown;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void Press(QMessageBox* box);

  std::vector<SeenBox> seen_;
};

}  // namespace bench
