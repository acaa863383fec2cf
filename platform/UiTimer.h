#pragma once
// A repeating UI timer used like VCL's TTimer: switching it on counts the interval afresh;
// switching it on while on, or off while off, changes nothing; SetInterval while on restarts it.
//
// UI thread only (construct, switch, destroy). Expiry is QTimer::timeout, delivered in the UI
// thread, also inside the nested event loops of modal boxes and dialogs.

#include <QTimer>

namespace platform {

class UiTimer : public QTimer {
  Q_OBJECT

 public:
  // Off when created. The name becomes the objectName.
  UiTimer(QObject* owner, const char* name, int intervalMs);

  void SetEnabled(bool on);
  bool Enabled() const;
  void SetInterval(int ms);
  int Interval() const;
};

}  // namespace platform
