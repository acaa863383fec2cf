// quendral.exe: the Win32 window over the dialogue's engine. `quendral.exe download ...` and
// `quendral.exe identify ...` are the terminal mode, where the build has it.

#include <windows.h>

#include <cstdio>
#include <cstring>

#include "system/FileServices.h"
#include "win32/CrashRecords.h"
#include "win32/MainWindow.h"
#include "win32/MessageLoop.h"

#ifdef QUENDRAL_WIN32_TERMINAL
int RunTerminal(int argc, char** argv);
#endif

namespace {

bool TerminalCommand(int argc, char** argv) {
  return argc > 1 && (std::strcmp(argv[1], "download") == 0 || std::strcmp(argv[1], "identify") == 0);
}

int TerminalMode(int argc, char** argv) {
#ifdef QUENDRAL_WIN32_TERMINAL
  return RunTerminal(argc, argv);
#else
  (void)argc;
  (void)argv;
  const char words[] = "quendral.exe: the terminal mode is not in this build\n";
  // A windows program has no console of its own: the words go where its standard error was
  // sent, else to the console it was started from.
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  DWORD written = 0;
  if (error == nullptr || error == INVALID_HANDLE_VALUE ||
      !WriteFile(error, words, sizeof words - 1, &written, nullptr)) {
    if (AttachConsole(ATTACH_PARENT_PROCESS)) {
      if (std::FILE* console = std::fopen("CONOUT$", "w")) {
        std::fputs(words, console);
        std::fclose(console);
      }
    }
  }
  return 2;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (TerminalCommand(argc, argv)) return TerminalMode(argc, argv);
  platform::SetCommandLine(argc, argv);
  win32::SetUpCrashRecords();
  win32::TMainForm::RegisterClasses(GetModuleHandleA(nullptr));
  {
    win32::TMainForm mainForm;
    mainForm.Show();
    win32::RunMessageLoop();
  }
  return 0;
}
