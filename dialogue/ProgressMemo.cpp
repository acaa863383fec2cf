#include "dialogue/ProgressMemo.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <cstdio>

namespace {
constexpr int ProgressLineCount = 5;
}  // namespace

std::string FormatProgressLine(std::int32_t lineNumber, std::int32_t count,
                               std::int32_t elapsedSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%d / %d  (%02d:%02d)", static_cast<int>(lineNumber),
                static_cast<int>(count), static_cast<int>(elapsedSeconds / 60),
                static_cast<int>(elapsedSeconds % 60));
  return text;
}

TProgressMemo::TProgressMemo(QObject* owner, QPlainTextEdit* memo, int refreshMs)
    : QObject(owner), memo_(memo), timer_(new QTimer(owner)) {
  timer_->setObjectName(QStringLiteral("ProgressPaintTimer"));
  timer_->setSingleShot(true);
  timer_->setInterval(refreshMs);
  connect(timer_, &QTimer::timeout, this, &TProgressMemo::Flush);
  memo_->viewport()->installEventFilter(this);
}

TProgressMemo::~TProgressMemo() {
  if (memo_) memo_->viewport()->removeEventFilter(this);
}

void TProgressMemo::Begin(const QString& header) {
  Forget();
  header_ = header;
  elapsed_ = 0;
}

void TProgressMemo::Forget() {
  pending_ = false;
  timer_->stop();
  shown_ = false;
}

void TProgressMemo::LineOut(std::int32_t index, std::int32_t count) {
  count_ = count;
  if (!shown_) {
    Show(index, count, elapsed_);
    return;
  }
  pendingIndex_ = index;
  if (pending_) return;
  pending_ = true;
  timer_->start();
}

void TProgressMemo::Show(std::int32_t index, std::int32_t count, std::int32_t elapsedSeconds) {
  pending_ = false;
  timer_->stop();
  count_ = count;
  elapsed_ = elapsedSeconds;
  Paint(index);
}

void TProgressMemo::Flush() {
  if (!pending_) return;
  pending_ = false;
  timer_->stop();
  Paint(pendingIndex_);
}

void TProgressMemo::Paint(std::int32_t index) {
  const QString progress = QString::fromStdString(FormatProgressLine(index + 1, count_, elapsed_));
  // Only the last line changes from one call to the next: refilling the whole memo would lay out
  // and repaint all five lines again.
  if (shown_ && memo_->document()->blockCount() == ProgressLineCount) {
    if (progress != last_) ReplaceLastLine(progress);
  } else {
    QStringList lines;
    lines << header_ << QString() << QStringLiteral("Downloading data...") << QString() << progress;
    memo_->setPlainText(lines.join(QLatin1Char('\n')));
    shown_ = true;
  }
  last_ = progress;
}

bool TProgressMemo::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && memo_ && watched == memo_->viewport())
    FlushInPaint(*static_cast<QPaintEvent*>(event));
  return QObject::eventFilter(watched, event);
}

void TProgressMemo::FlushInPaint(const QPaintEvent& paint) {
  // Whatever makes the memo paint before its refresh is due, it paints the line that is out now.
  // A paint of the whole memo draws the new line anyway: the layout is kept from asking for one
  // more paint, which, with lines still arriving, would take in the next line and ask again.
  if (!pending_) return;
  if (paint.rect() != memo_->viewport()->rect()) {
    Flush();
    return;
  }
  const QSignalBlocker quiet(memo_->document()->documentLayout());
  Flush();
}

void TProgressMemo::ReplaceLastLine(const QString& text) {
  QTextCursor cursor(memo_->document()->lastBlock());
  cursor.movePosition(QTextCursor::EndOfBlock, QTextCursor::KeepAnchor);
  cursor.insertText(text);
}
