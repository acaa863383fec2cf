/*
 * Notes each message box from an application-wide event filter when its Show event arrives, then
 * queues a click that closes it from the event loop.
 */
#include "bench/job/BoxPresser.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

namespace bench {

// Needs a live QApplication, here and in the destructor, so it must be created after the
// application and destroyed before it.
BoxPresser::BoxPresser() {
  qApp->installEventFilter(this);
}

BoxPresser::~BoxPresser() {
  qApp->removeEventFilter(this);
}

int BoxPresser::Count(const std::string& text) const {
  int count = 0;
  for (const SeenBox& box : seen_) count += box.text == text ? 1 : 0;
  return count;
}

bool BoxPresser::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() != QEvent::Show) return false;
  auto* box = qobject_cast<QMessageBox*>(watched);
  if (box == nullptr) return false;
  // Characters outside Latin-1 are lost in this conversion, so Count can't match a text containing
  // them.
  seen_.push_back({box->text().toLatin1().toStdString(), Clock::now()});
  if (OnShown) OnShown(seen_.back());
  Press(box);
  // False lets the event go on, so the box still appears.
  return false;
}

void BoxPresser::Press(QMessageBox* box) {
  // The box is pressed from its own event loop, once exec() has started it.
  QPointer<QMessageBox> target(box);
  QTimer::singleShot(0, box, [target] {
    if (!target) return;
    QAbstractButton* button = target->button(QMessageBox::Cancel);
    if (button == nullptr) button = target->defaultButton();
    if (button == nullptr && !target->buttons().isEmpty()) button = target->buttons().front();
    if (button != nullptr) button->click();
  });
}

}  // namespace bench
