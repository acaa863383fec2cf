#include "platform/MessageWindow.h"

#include <QCoreApplication>

namespace platform {

namespace {

// Message numbers are the event types themselves, so a message shows up under its own number in
// Qt's event diagnostics.
class PostedMessage : public QEvent {
 public:
  explicit PostedMessage(const Message& message)
      : QEvent(static_cast<QEvent::Type>(message.Msg)), message_(message) {}
  const Message& message() const { return message_; }

 private:
  Message message_;
};

}  // namespace

MessageWindow::MessageWindow(QObject* owner, const char* name) : QObject(owner) {
  setObjectName(QString::fromLatin1(name));
}

void MessageWindow::Post(MessageWindow* target, int msg, std::intptr_t wParam,
                         std::intptr_t lParam) {
  // postEvent is thread-safe and takes ownership of the event; the queue lives in the target's
  // (UI) thread, and QObject's destructor drops whatever is still queued for it.
  QCoreApplication::postEvent(target, new PostedMessage(Message{msg, wParam, lParam}));
}

void MessageWindow::Dispatch(const Message&) {}

bool MessageWindow::event(QEvent* event) {
  if (auto* posted = dynamic_cast<PostedMessage*>(event)) {
    // Copy first: the handler may destroy this window and, with it, nothing else of ours may
    // be touched afterwards. The event itself belongs to Qt and outlives the call.
    const Message message = posted->message();
    Dispatch(message);
    return true;
  }
  return QObject::event(event);
}

}  // namespace platform
