#pragma once
// The download's progress in the search window's memo: the meter and its port, "Downloading
// data...", and the line "<line> / <count>  (mm:ss)"; and below the memo a slim bar (objectName
// "ProgressBarDownload") with the share of lines taken, its text saying how many, and, once a few
// lines have been taken, the time left at the pace so far. The bar shows from the first line out
// until the window ends.
//
// UI thread only. Lines can be answered far faster than anyone reads a count, so a line sent
// after the first is shown within a refresh period, at the next paint of the memo, or at Flush,
// whichever comes first; Show brings the memo up to date at once. Only the last line changes
// from one update to the next, so only that line is laid out and painted again. The bar follows
// the memo's line and is painted with the next frame, never at once.
//
// The memo belongs to the window; the object watches its paints and owns the refresh timer
// (objectName "ProgressPaintTimer") and the bar, which it places in the window between the memo
// and the buttons. The window tells it what happened and nothing more.

#include <QColor>
#include <QObject>
#include <QPlainTextEdit>
#include <QPointer>
#include <QString>
#include <chrono>
#include <cstdint>
#include <string>

#include "texts/Texts.h"

class QPaintEvent;
class QProgressBar;
class QTimer;
class QWidget;

class TProgressMemo : public QObject {
  Q_OBJECT

 public:
  // owner: the window (parent of the timer and the bar); memo: the window's memo.
  TProgressMemo(QWidget* owner, QPlainTextEdit* memo, int refreshMs);
  ~TProgressMemo() override;

  // A download begins under this first line; nothing is shown until its first line is out. The
  // pace is counted from here.
  void Begin(const QString& header);
  // Seconds since Begin.
  double SecondsSinceBegin() const;
  // Line index (0-based) of count is out: shown at once the first time, later soon (see above).
  void LineOut(std::int32_t index, std::int32_t count);
  // Shows line index of count, elapsedSeconds into the download, at once.
  void Show(std::int32_t index, std::int32_t count, std::int32_t elapsedSeconds);
  // Shows the line that LineOut left for later, if any.
  void Flush();
  // Every line has been taken: the memo shows the last one, the bar is full.
  void AllTaken();
  // The window has ended: the memo keeps the line that went out last, the bar goes.
  void Stop();
  // The memo shows something else now: nothing pending, no bar, and the next progress fills it
  // afresh.
  void Forget();

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FlushInPaint(const QPaintEvent& paint);
  void Paint(std::int32_t index);
  void ReplaceLastLine(const QString& text);
  // The bar at taken lines of count_, shown.
  void ShowBar(std::int32_t taken);

  QPointer<QPlainTextEdit> memo_;  // goes before this object when the window goes
  QTimer* timer_;
  QPointer<QProgressBar> bar_;  // the window's child, like the memo
  std::chrono::steady_clock::time_point startedAt_{};
  QString header_;
  std::int32_t count_ = 0;
  std::int32_t elapsed_ = 0;
  bool shown_ = false;     // the memo holds the five progress lines, the last of them last_
  QString last_;
  bool pending_ = false;   // LineOut left pendingIndex_ for later
  std::int32_t pendingIndex_ = 0;
};

// The last progress line: FormatProgressLine (texts/Texts.h).

// The bar's text: FormatBarText (texts/Texts.h).

// The bar's text lies across its fill and its empty part in one colour, the text colour: the fill
// is a tint of the highlight over the base light enough for the text to read on it, the text's
// contrast with it at least MinTextContrast (as the WCAG reckon contrast), or the base itself.
constexpr double MinTextContrast = 4.5;
QColor ReadableFill(const QColor& highlight, const QColor& base, const QColor& text);
double ContrastRatio(const QColor& a, const QColor& b);
