#pragma once
// The download's progress in the search window's memo: the meter and its port, "Downloading
// data...", and the line "<line> / <count>  (mm:ss)".
//
// UI thread only. Lines can be answered far faster than anyone reads a count, so a line sent
// after the first is shown within a refresh period, at the next paint of the memo, or at Flush,
// whichever comes first; Show brings the memo up to date at once. Only the last line changes
// from one update to the next, so only that line is laid out and painted again.
//
// The memo belongs to the window; the object watches its paints and owns the refresh timer
// (objectName "ProgressPaintTimer"). The window tells it what happened and nothing more.

#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <cstdint>
#include <string>

class QPaintEvent;
class QTimer;

class TProgressMemo : public QObject {
  Q_OBJECT

 public:
  // owner: the window (parent of the timer); memo: the window's memo.
  TProgressMemo(QObject* owner, QPlainTextEdit* memo, int refreshMs);
  ~TProgressMemo() override;

  // A download begins under this first line; nothing is shown until its first line is out.
  void Begin(const QString& header);
  // Line index (0-based) of count is out: shown at once the first time, later soon (see above).
  void LineOut(std::int32_t index, std::int32_t count);
  // Shows line index of count, elapsedSeconds into the download, at once.
  void Show(std::int32_t index, std::int32_t count, std::int32_t elapsedSeconds);
  // Shows the line that LineOut left for later, if any.
  void Flush();
  // The memo shows something else now: nothing pending, and the next progress fills it afresh.
  void Forget();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FlushInPaint(const QPaintEvent& paint);
  void Paint(std::int32_t index);
  void ReplaceLastLine(const QString& text);

  QPointer<QPlainTextEdit> memo_;  // goes before this object when the window goes
  QTimer* timer_;
  QString header_;
  std::int32_t count_ = 0;
  std::int32_t elapsed_ = 0;
  bool shown_ = false;     // the memo holds the five progress lines, the last of them last_
  QString last_;
  bool pending_ = false;   // LineOut left pendingIndex_ for later
  std::int32_t pendingIndex_ = 0;
};

// The last progress line: "<lineNumber> / <count>  (mm:ss)", minutes with at least two digits and
// no upper bound.
std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds);
