#pragma once
// A window that is never shown and exists only to receive messages posted from other threads.
//
// Construct, destroy and dispatch in the UI thread. Post() may be called from any thread while the
// target exists; it queues the message and returns at once. Messages still queued when the target
// is destroyed are dropped with it and never dispatched.

#include <QEvent>
#include <QObject>
#include <cstdint>

namespace platform {

struct Message {
  int Msg;
  std::intptr_t WParam;
  std::intptr_t LParam;
};

class MessageWindow : public QObject {
 public:
  // The window's name is also its caption and its objectName.
  MessageWindow(QObject* owner, const char* name);

  static void Post(MessageWindow* target, int msg, std::intptr_t wParam, std::intptr_t lParam);

 protected:
  // Called in the UI thread for each posted message. The handler may destroy this window;
  // nothing of it is touched after Dispatch returns.
  virtual void Dispatch(const Message& message);

  bool event(QEvent* event) override;
};

}  // namespace platform
