#include "platform/MessageWindow.h"

#include <QCoreApplication>

// Qt's posted-event queue hands a message from the posting thread to the UI thread under a lock
// inside Qt, which ThreadSanitizer cannot see in an uninstrumented Qt. Telling it about the
// hand-off keeps its reports about our own data exact.
#if defined(__SANITIZE_THREAD__)
#define QUENDRAL_TSAN_HANDOFF 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QUENDRAL_TSAN_HANDOFF 1
#endif
#endif

#ifdef QUENDRAL_TSAN_HANDOFF
extern "C" void __tsan_acquire(void* address);
extern "C" void __tsan_release(void* address);
#define HANDOFF_RELEASE(address) __tsan_release(address)
#define HANDOFF_ACQUIRE(address) __tsan_acquire(address)
#else
#define HANDOFF_RELEASE(address) static_cast<void>(address)
#define HANDOFF_ACQUIRE(address) static_cast<void>(address)
#endif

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
  auto* event = new PostedMessage(Message{msg, wParam, lParam});
  HANDOFF_RELEASE(event);
  QCoreApplication::postEvent(target, event);
}

void MessageWindow::Dispatch(const Message&) {}

bool MessageWindow::event(QEvent* event) {
  if (auto* posted = dynamic_cast<PostedMessage*>(event)) {
    HANDOFF_ACQUIRE(posted);
    // Copy first: the handler may destroy this window and, with it, nothing else of ours may
    // be touched afterwards. The event itself belongs to Qt and outlives the call.
    const Message message = posted->message();
    Dispatch(message);
    return true;
  }
  return QObject::event(event);
}

}  // namespace platform
