// The program entry: the application object, the main window and its message loop.

#include <QGuiApplication>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "main/CommandLine.h"
#include "main/main.h"
#include "platform/Application.h"
#include "platform/Display.h"
#include "ports/SerialPorts.h"
#include "record/PreparedRecords.h"
#include "record/RecordFile.h"
#include "system/FileServices.h"
#include "system/ProcessEnd.h"
#include "system/Trace.h"
#include "terminal/Options.h"
#include "terminal/Terminal.h"

namespace {

// The requests that print and end without a window; -1 for the window.
int AnswerRequest(const command_line::Parsed& parsed) {
  switch (parsed.request) {
    case command_line::Request::Help:
      std::fputs(command_line::UsageText().c_str(), stdout);
      return 0;
    case command_line::Request::Version:
      std::fputs(command_line::VersionText().c_str(), stdout);
      return 0;
    case command_line::Request::ListPorts: {
      const command_line::PortList list = command_line::ListPorts();
      std::fputs(list.text.c_str(), stdout);
      return list.anyUsable ? 0 : 1;
    }
    case command_line::Request::History: {
      std::string text;
      const bool read = command_line::HistoryText(parsed.historyLast, text);
      std::fputs(text.c_str(), read ? stdout : stderr);
      return read ? 0 : 1;
    }
    case command_line::Request::Refused:
      std::fprintf(stderr, "quendral: %s\nTry 'quendral --help' for more information.\n",
                   parsed.refusal.c_str());
      return command_line::ExitUsage;
    case command_line::Request::Window:
      break;
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  // Before any thread starts, so that every thread has the same dispositions.
  platform::SetUpProcessEnd(download_record::WritePreparedRecords);
  // `quendral download` and `quendral identify` run from a terminal: no display, no toolkit.
  if (terminal::IsTerminalCommand(argc, argv)) return terminal::Run(argc, argv);
  const command_line::Parsed parsed = command_line::ParseCommandLine(argc, argv);
  platform::SetPortOptions(parsed.ports);
  if (const int status = AnswerRequest(parsed); status >= 0) return status;
  // From here on a signal that ends a program on request ends this one in order, also one that
  // comes while the start-up opens the trace or reads the method data.
  platform::CatchEndingSignals();
  // The toolkit aborts with words of its own when it cannot open what it needs; the user gets
  // one line and a documented code instead, before it starts.
  if (const int free = platform::FreeDescriptors(); free < command_line::DescriptorsNeeded) {
    const std::string line = command_line::TooFewDescriptorsLine(free);
    std::fprintf(stderr, "%s\n", line.c_str());
    return command_line::ExitTooFewFiles;
  }
  // The data file search takes the operands alone ("--" and the toolkit's options are not
  // folders), before Qt takes its own options out of argv; Qt gets only its own options, so
  // that a folder after "--" is never read as one of them.
  std::vector<const char*> operands{argv[0]};
  for (const std::string& operand : parsed.operands) operands.push_back(operand.c_str());
  platform::SetCommandLine(static_cast<int>(operands.size()), operands.data());
  std::vector<std::string> toolkitStrings{argv[0]};
  toolkitStrings.insert(toolkitStrings.end(), parsed.toolkitArguments.begin(),
                        parsed.toolkitArguments.end());
  std::vector<char*> toolkitArgv;
  for (std::string& argument : toolkitStrings) toolkitArgv.push_back(argument.data());
  toolkitArgv.push_back(nullptr);
  int toolkitArgc = static_cast<int>(toolkitStrings.size());
  if (platform::TraceEnabled()) platform::Trace(0, command_line::StartLine(argc, argv));
  // Without a display Qt would abort the process; the user gets one line and a documented code.
  std::string noDisplay;
  if (!platform::DisplayNamed(toolkitArgc, toolkitArgv.data(), noDisplay)) {
    const std::string line = platform::NoDisplayLine(noDisplay);
    if (platform::TraceEnabled()) platform::Trace(0, line);
    std::fprintf(stderr, "%s\n", line.c_str());
    return command_line::ExitNoDisplay;
  }
  platform::DisplayStartGuard displayGuard(command_line::ExitNoDisplay);
  // The window class on X11, whatever name the program was started by: the desktop entry's
  // StartupWMClass, which ties the windows to the entry and its icon.
  QCoreApplication::setApplicationName(QStringLiteral("quendral"));
  platform::Application application(toolkitArgc, toolkitArgv.data());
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
    // A termination signal ends every search and download as Cancel would, then the program.
    application.Run(mainWindow.get(), [&mainWindow] { mainWindow->EndProgram(); });
  } catch (const std::exception& error) {
    platform::ShowException(error);
  }
  // The main window goes first, with every search window it owns, while the application object
  // still exists; the method data files are released after main returns.
  mainWindow.reset();
  // The records of the downloads just ended are on the disk before the program goes, and no
  // failure of theirs is handed to an event loop that has ended.
  download_record::RecordWriter::Instance().Drain();
  download_record::RecordWriter::Instance().SetFailureReport({});
  return 0;
}
