#include "platform/Display.h"

#include <unistd.h>

#include <QString>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "system/Trace.h"

namespace platform {

namespace {

bool Set(const char* variable) {
  const char* value = std::getenv(variable);
  return value != nullptr && *value != '\0';
}

// The platform plugin Qt will take: a -platform argument, else QT_QPA_PLATFORM, else the default
// of a desktop build (empty).
std::string PlatformAsked(int argc, const char* const* argv) {
  for (int i = 1; i + 1 < argc; ++i) {
    if (argv[i] != nullptr && std::strcmp(argv[i], "-platform") == 0 && argv[i + 1] != nullptr) {
      return argv[i + 1];
    }
  }
  const char* variable = std::getenv("QT_QPA_PLATFORM");
  return variable ? variable : "";
}

// xcb and wayland (with their options, e.g. "wayland;xcb" or "xcb:..."), and the default, need a
// display server; offscreen, vnc, eglfs, linuxfb and the like do not.
bool NeedsDisplayServer(const std::string& platform) {
  if (platform.empty()) return true;
  return platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
}

int GuardExitCode = 0;
QtMessageHandler HandlerBefore = nullptr;
std::vector<std::pair<QtMsgType, std::string>> HeldMessages;
std::string ConnectionFailure;

void HoldMessage(QtMsgType type, const QMessageLogContext&, const QString& message) {
  const std::string text = message.toLocal8Bit().toStdString();
  if (type != QtFatalMsg) {
    // Qt's own words for the display it could not reach, e.g. "could not connect to display :97".
    if (ConnectionFailure.empty() && text.find("connect to display") != std::string::npos) {
      ConnectionFailure = text;
    }
    HeldMessages.emplace_back(type, text);
    return;
  }
  const std::string line =
      NoDisplayLine(ConnectionFailure.empty() ? "the window system cannot be reached" : ConnectionFailure);
  if (TraceEnabled()) Trace(0, line);
  const std::string output = line + "\n";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, output.data(), output.size());
  // Nothing of the program runs yet; ending here leaves nothing half done.
  std::_Exit(GuardExitCode);
}

}  // namespace

bool DisplayNamed(int argc, const char* const* argv, std::string& why) {
  if (!NeedsDisplayServer(PlatformAsked(argc, argv))) return true;
  if (Set("DISPLAY") || Set("WAYLAND_DISPLAY")) return true;
  why = "DISPLAY and WAYLAND_DISPLAY are not set";
  return false;
}

std::string NoDisplayLine(const std::string& why) {
  return "quendral: no display to show the window on: " + why +
         " (start it in a desktop session, or under xvfb-run)";
}

DisplayStartGuard::DisplayStartGuard(int exitCode) : active_(true) {
  GuardExitCode = exitCode;
  HeldMessages.clear();
  ConnectionFailure.clear();
  HandlerBefore = qInstallMessageHandler(HoldMessage);
}

DisplayStartGuard::~DisplayStartGuard() {
  Release();
}

void DisplayStartGuard::Release() {
  if (!active_) return;
  active_ = false;
  qInstallMessageHandler(HandlerBefore);
  for (const auto& [type, text] : HeldMessages) {
    if (type == QtDebugMsg) continue;
    WriteStandardError(text);
  }
  HeldMessages.clear();
}

}  // namespace platform
