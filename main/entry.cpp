// The program entry: the application object, the main window and its message loop.

#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include "main/CommandLine.h"
#include "main/main.h"
#include "platform/Application.h"
#include "platform/Display.h"
#include "platform/FileServices.h"
#include "platform/ProcessEnd.h"
#include "platform/Trace.h"

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread has the same dispositions.
  platform::SetUpProcessEnd();
  switch (command_line::InformationAsked(argc, argv)) {
    case command_line::Information::Help:
      std::fputs(command_line::UsageText().c_str(), stdout);
      return 0;
    case command_line::Information::Version:
      std::fputs(command_line::VersionText().c_str(), stdout);
      return 0;
    case command_line::Information::ListPorts:
      std::fputs(command_line::PortListText().c_str(), stdout);
      return 0;
    case command_line::Information::None:
      break;
  }
  // The data file search reads the command line as the user gave it, before Qt takes its own
  // options out of argv.
  platform::SetCommandLine(argc, argv);
  if (platform::TraceEnabled()) platform::Trace(0, command_line::StartLine(argc, argv));
  // Without a display Qt would abort the process; the user gets one line and a documented code.
  std::string noDisplay;
  if (!platform::DisplayNamed(argc, argv, noDisplay)) {
    const std::string line = platform::NoDisplayLine(noDisplay);
    if (platform::TraceEnabled()) platform::Trace(0, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return command_line::ExitNoDisplay;
  }
  platform::DisplayStartGuard displayGuard(command_line::ExitNoDisplay);
  // The window class on X11, whatever name the program was started by: the desktop entry's
  // StartupWMClass, which ties the windows to the entry and its icon.
  QCoreApplication::setApplicationName(QStringLiteral("quendral"));
  platform::Application application(argc, argv);
  displayGuard.Release();
  platform::Application::QueueToolkitMessages();
  platform::Application::SetDisplayLostExitCode(command_line::ExitDisplayLost);
  // The desktop entry's name: lets Wayland compositors find the program's icon.
  QGuiApplication::setDesktopFileName(QStringLiteral("org.quendral.Quendral"));
  // Every window's icon: the installed theme's, else the one built into the program.
  QGuiApplication::setWindowIcon(
      QIcon::fromTheme(QStringLiteral("org.quendral.Quendral"),
                       QIcon(QStringLiteral(":/icons/org.quendral.Quendral.png"))));
  std::unique_ptr<TMainForm> mainWindow;
  try {
    mainWindow = std::make_unique<TMainForm>();
    MainForm = mainWindow.get();
    // A termination signal ends every search and download as Cancel would, then the program.
    application.Run(mainWindow.get(), [&mainWindow] { mainWindow->EndProgram(); });
  } catch (const std::exception& error) {
    platform::ShowException(error);
  }
  // The main window goes first, with every search window it owns, while the application object
  // still exists; the method data files are released after main returns.
  mainWindow.reset();
  return 0;
}
