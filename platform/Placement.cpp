#include "platform/Placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QMargins>
#include <QScreen>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace platform {
namespace {

constexpr char KeeperName[] = "ScreenKeeper";

int PlaceAlong(int start, int length, int areaStart, int areaLength) {
  if (length >= areaLength) return areaStart;
  return std::clamp(start, areaStart, areaStart + areaLength - length);
}

// The screen a window opens on: the one under the middle of its frame, else the one it was made
// for.
QScreen* ScreenOf(const QWidget& window, const QRect& frame) {
  if (QScreen* under = QGuiApplication::screenAt(frame.center())) return under;
  return window.screen();
}

QMargins FrameOf(const QWidget& window) {
  return window.windowHandle() != nullptr ? window.windowHandle()->frameMargins() : QMargins();
}

// Watches one window's events from its showing until its place is settled. A window manager
// frames a window and may place it only once it has mapped it, after the show; both are known by
// the time the mapped window is moved, painted or activated, so the window is fitted at the show
// and again at each of those until it has been fitted with its frame.
class ScreenKeeper : public QObject {
 public:
  explicit ScreenKeeper(QWidget* window) : QObject(window), window_(window) {
    setObjectName(QString::fromLatin1(KeeperName));
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched != window_) return false;
    switch (event->type()) {
      case QEvent::Show:
        pending_ = true;
        FitSoon();
        break;
      case QEvent::Move:
      case QEvent::Paint:
      case QEvent::WindowActivate:
        if (pending_) FitSoon();
        break;
      case QEvent::Hide:
        pending_ = false;
        break;
      default:
        break;
    }
    return false;
  }

 private:
  // Not from inside the event itself: the move would come back into it.
  void FitSoon() {
    if (queued_) return;
    queued_ = true;
    QTimer::singleShot(0, this, [this] {
      queued_ = false;
      Fit();
    });
  }

  void Fit() {
    if (!pending_ || !window_->isVisible()) return;
    const QRect frame = window_->frameGeometry();
    const QScreen* screen = ScreenOf(*window_, frame);
    if (screen == nullptr) return;
    const QPoint place = PlaceInside(frame, screen->availableGeometry());
    if (place != frame.topLeft()) window_->move(place);
    // Without a frame there may be one still to come; with one, the place is settled and the
    // user has the last word from here on.
    if (!FrameOf(*window_).isNull()) pending_ = false;
  }

  QWidget* window_;
  bool pending_ = false;
  bool queued_ = false;
};

}  // namespace

QPoint PlaceInside(const QRect& frame, const QRect& area) {
  return {PlaceAlong(frame.left(), frame.width(), area.left(), area.width()),
          PlaceAlong(frame.top(), frame.height(), area.top(), area.height())};
}

void KeepOnScreen(QWidget* window) {
  // Once per window; by name, as the watcher is no class of Qt's meta-object system.
  if (window->findChild<QObject*>(QString::fromLatin1(KeeperName), Qt::FindDirectChildrenOnly))
    return;
  new ScreenKeeper(window);
}

}  // namespace platform
