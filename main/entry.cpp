// The program entry: the application object, the main window and its message loop.

#include <exception>
#include <memory>

#include "main/main.h"
#include "platform/Application.h"
#include "platform/FileServices.h"

int main(int argc, char** argv) {
  // The data file search reads the command line as the user gave it, before Qt takes its own
  // options out of argv.
  platform::SetCommandLine(argc, argv);
  platform::Application application(argc, argv);
  std::unique_ptr<TMainForm> mainWindow;
  try {
    mainWindow = std::make_unique<TMainForm>();
    MainForm = mainWindow.get();
    application.Run(mainWindow.get());
  } catch (const std::exception& error) {
    platform::ShowException(error);
  }
  // The main window goes first, with every search window it owns, while the application object
  // still exists; the method data files are released after main returns.
  mainWindow.reset();
  return 0;
}
