#include "platform/UiTimer.h"

namespace platform {

UiTimer::UiTimer(QObject* owner, const char* name, int intervalMs) : QTimer(owner) {
  setObjectName(name);
  setSingleShot(false);
  // The guards are user-visible time-outs of whole seconds; a coarse timer may fire up to 5% early.
  setTimerType(Qt::PreciseTimer);
  setInterval(intervalMs);
}

void UiTimer::SetEnabled(bool on) {
  if (on == isActive()) return;
  if (on)
    start();
  else
    stop();
}

bool UiTimer::Enabled() const {
  return isActive();
}

void UiTimer::SetInterval(int ms) {
  setInterval(ms);
  // A running timer counts the new interval from now.
  if (isActive()) start();
}

int UiTimer::Interval() const {
  return interval();
}

}  // namespace platform
