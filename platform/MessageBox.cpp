#include "platform/MessageBox.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QPointer>
#include <QScreen>
#include <QSpacerItem>
#include <QTextEdit>
#include <algorithm>

#include "platform/Placement.h"
#include "platform/ShownText.h"

namespace platform {
namespace {

constexpr unsigned ButtonSetMask = 0x0F;
constexpr unsigned IconMask = 0xF0;
// The widest a box grows for its details; a longer line wraps.
constexpr int MaxDetailsWidth = 760;
// The details' frame, margins and scroll bar beside the text.
constexpr int DetailsChrome = 48;
// What the box keeps free of the screen's width beside it, for its own frame and margins.
constexpr int ScreenMargin = 96;

QString TextOf(const char* text) {
  return text ? ShownText(text) : QString();
}

void SetButtons(QMessageBox& box, unsigned flags) {
  if ((flags & ButtonSetMask) == MB_RETRYCANCEL) {
    box.setStandardButtons(QMessageBox::Retry | QMessageBox::Cancel);
    box.setDefaultButton(QMessageBox::Retry);
    box.setEscapeButton(QMessageBox::Cancel);
    return;
  }
  box.setStandardButtons(QMessageBox::Ok);
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
}

// A box is as wide as its own text, which is short; each line of the details (a device and what
// happened there) reads best on one line, so the box widens to the longest one, as far as a limit
// and the screen allow. A line longer than that wraps within the box, at a blank where it has
// one, else anywhere (a long path), so no part of it is ever out of sight.
void WidenForDetails(QMessageBox& box, const QString& details) {
  auto* text = box.findChild<QTextEdit*>();
  if (text == nullptr) return;
  text->setLineWrapMode(QTextEdit::WidgetWidth);
  text->setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  text->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  const QFontMetrics metrics(text->font());
  int widest = 0;
  for (const QString& line : details.split(QLatin1Char('\n'))) {
    widest = std::max(widest, metrics.horizontalAdvance(line));
  }
  auto* grid = qobject_cast<QGridLayout*>(box.layout());
  if (grid == nullptr) return;
  int width = std::min(widest + DetailsChrome, MaxDetailsWidth);
  if (const QScreen* screen = box.screen())
    width = std::min(width, screen->availableGeometry().width() - ScreenMargin);
  grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Minimum),
                grid->rowCount(), 0, 1, grid->columnCount());
}

// "Show Details..." takes the focus when it is pressed, and a focused button that may become the
// default takes Enter: Enter would then fold the details away again instead of answering the box.
void KeepEnterForDefault(QMessageBox& box) {
  for (QPushButton* button : box.findChildren<QPushButton*>()) {
    if (box.standardButton(button) == QMessageBox::NoButton) button->setAutoDefault(false);
  }
}

void SetIcon(QMessageBox& box, unsigned flags) {
  box.setIcon((flags & IconMask) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::NoIcon);
}

// What Esc gives: Cancel for a Retry/Cancel box, OK for an OK-only box.
int EscapeResult(unsigned flags) {
  return (flags & ButtonSetMask) == MB_RETRYCANCEL ? IDCANCEL : IDOK;
}

int ResultOf(QMessageBox::StandardButton pressed) {
  switch (pressed) {
    case QMessageBox::Ok:
      return IDOK;
    case QMessageBox::Retry:
      return IDRETRY;
    default:
      return IDCANCEL;
  }
}

}  // namespace

int MessageBox(const char* text, const char* caption, unsigned flags) {
  return MessageBox(nullptr, text, caption, flags);
}

int MessageBox(QWidget* owner, const char* text, const char* caption, unsigned flags,
               const std::string& details, const std::string& informative) {
  // On the heap: an owner destroyed while the box waits takes its child box along, and a box on
  // the stack would then be destroyed twice.
  QPointer<QMessageBox> box = new QMessageBox(owner);
  box->setObjectName("MessageBox");
  box->setWindowModality(Qt::ApplicationModal);
  // A box is never the window whose closing ends the program, even when it is the only one shown.
  box->setAttribute(Qt::WA_QuitOnClose, false);
  KeepOnScreen(box);
  box->setTextFormat(Qt::PlainText);
  box->setText(TextOf(text));
  box->setWindowTitle(TextOf(caption));
  if (!informative.empty()) {
    box->setInformativeText(ShownText(informative));
    // Plain text, as the text is: a device's name is never taken for markup.
    if (auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
      label->setTextFormat(Qt::PlainText);
  }
  if (!details.empty()) {
    box->setDetailedText(ShownText(details));
    KeepEnterForDefault(*box);
  }
  SetIcon(*box, flags);
  SetButtons(*box, flags);
  // After the icon, whose setting lays the box out anew.
  if (!details.empty()) WidenForDetails(*box, box->detailedText());
  box->exec();
  if (!box) return EscapeResult(flags);
  // Esc and the close box count as the escape button; a box ended without any press (its
  // window closed from elsewhere) does the same.
  QAbstractButton* pressed = box->clickedButton() ? box->clickedButton() : box->escapeButton();
  const int result = ResultOf(box->standardButton(pressed));
  delete box;
  return result;
}

}  // namespace platform
