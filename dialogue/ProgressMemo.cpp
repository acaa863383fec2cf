#include "dialogue/ProgressMemo.h"

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QPaintEvent>
#include <QPalette>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRect>
#include <QSignalBlocker>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace {
constexpr int ProgressLineCount = 5;
// In the free band between the memo (ending at 121) and the buttons (from 142), as wide as both.
constexpr QRect BarGeometry(16, 125, 201, 13);

}  // namespace

double ContrastRatio(const QColor& a, const QColor& b) {
  const auto luminance = [](const QColor& c) {
    const auto linear = [](double v) {
      return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * linear(c.redF()) + 0.7152 * linear(c.greenF()) + 0.0722 * linear(c.blueF());
  };
  const double la = luminance(a), lb = luminance(b);
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

QColor ReadableFill(const QColor& highlight, const QColor& base, const QColor& text) {
  // A tint of the highlight over the base, as strong as the text on it still reads.
  for (int weight = 40; weight > 0; weight -= 5) {
    const auto mix = [weight](double h, double b) {
      return (h * weight + b * (100 - weight)) / 100;
    };
    const QColor tint = QColor::fromRgbF(static_cast<float>(mix(highlight.redF(), base.redF())),
                                         static_cast<float>(mix(highlight.greenF(), base.greenF())),
                                         static_cast<float>(mix(highlight.blueF(), base.blueF())));
    if (ContrastRatio(text, tint) >= MinTextContrast) return tint;
  }
  return base;
}

TProgressMemo::TProgressMemo(QWidget* owner, QPlainTextEdit* memo, int refreshMs)
    : QObject(owner), memo_(memo), timer_(new QTimer(owner)), bar_(new QProgressBar(owner)) {
  timer_->setObjectName(QStringLiteral("ProgressPaintTimer"));
  timer_->setSingleShot(true);
  timer_->setInterval(refreshMs);
  connect(timer_, &QTimer::timeout, this, &TProgressMemo::Flush);
  memo_->viewport()->installEventFilter(this);

  bar_->setObjectName(QStringLiteral("ProgressBarDownload"));
  bar_->setGeometry(BarGeometry);
  bar_->setTextVisible(true);
  bar_->setAlignment(Qt::AlignCenter);
  // The text lies across the filled edge, which the style draws its text colour for the fill
  // (white on a strong highlight) on one side of and its text colour on the other, cutting a
  // glyph there in two colours. The fill is a light tint instead, and the text one colour that
  // reads on the fill and on the empty part alike.
  QPalette palette = bar_->palette();
  const QColor text = palette.color(QPalette::Text);
  palette.setColor(QPalette::Highlight,
                   ReadableFill(palette.color(QPalette::Highlight), palette.color(QPalette::Base),
                                text));
  palette.setColor(QPalette::HighlightedText, text);
  bar_->setPalette(palette);
  // Not before the first line is out, even once the window shows.
  bar_->setVisible(false);
}

TProgressMemo::~TProgressMemo() {
  if (memo_) memo_->viewport()->removeEventFilter(this);
}

void TProgressMemo::Begin(const QString& header) {
  Forget();
  header_ = header;
  elapsed_ = 0;
  startedAt_ = std::chrono::steady_clock::now();
}

double TProgressMemo::SecondsSinceBegin() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt_).count();
}

void TProgressMemo::Forget() {
  pending_ = false;
  timer_->stop();
  shown_ = false;
  if (bar_) bar_->setVisible(false);
}

void TProgressMemo::AllTaken() {
  Flush();
  ShowBar(count_);
}

void TProgressMemo::Stop() {
  Flush();
  if (bar_) bar_->setVisible(false);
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
    lines << header_ << QString() << QString::fromLatin1(texts::DownloadingData) << QString() << progress;
    memo_->setPlainText(lines.join(QLatin1Char('\n')));
    shown_ = true;
  }
  last_ = progress;
  // While line index is out, the lines before it have been taken.
  ShowBar(index);
}

void TProgressMemo::ShowBar(std::int32_t taken) {
  if (!bar_) return;
  const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - startedAt_);
  // The text holds no "%p", "%v" or "%m" for the bar to fill in: it is shown as it is.
  const QString text = QString::fromStdString(FormatBarText(taken, count_, elapsed.count()));
  // A new value repaints the bar at once, also from inside the memo's paint: it is only marked
  // for the next frame instead, as the memo is.
  bar_->setUpdatesEnabled(false);
  bar_->setRange(0, std::max(count_, 1));
  bar_->setValue(std::clamp(taken, 0, count_));
  bar_->setFormat(text);
  bar_->setUpdatesEnabled(true);
  bar_->update();
  bar_->setVisible(true);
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
