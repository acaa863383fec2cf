#pragma once
// A window's controls, timers and channel as a test finds them: by the objectName each carries
// ("ButtonStart", "TransmittTimeoutTimer", "CommWin"), as a user finds them by what they show.
// Null when the window has none of that name (a channel already closed, for instance).

#include <QObject>
#include <QString>
#include <memory>

template <typename T>
T* Child(const QObject* window, const char* name) {
  return window ? window->findChild<T*>(QString::fromLatin1(name)) : nullptr;
}

template <typename T, typename Window>
T* Child(const std::unique_ptr<Window>& window, const char* name) {
  return Child<T>(window.get(), name);
}
