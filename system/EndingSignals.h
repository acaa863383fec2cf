#pragma once
// Which signals end the program in order, and their names: the window's application object and
// the terminal's commands take the same ones through a signal pipe of their own (a handler that
// only writes the signal's number into a pipe; the loop that reads it does the ending). Plain
// C++; any thread.

#include <string>
#include <vector>

namespace platform {

// Every signal that can be caught and whose default would end the process at once. A desktop
// logout sends SIGTERM (then SIGKILL), Ctrl-C SIGINT, Ctrl-\ SIGQUIT, a closed terminal or a
// lost SSH session SIGHUP; the rest come from other programs (kill, timers, a CPU limit), the
// real-time signals included. SIGPIPE and SIGXFSZ are ignored instead (ProcessEnd.h), and the
// crash signals have a handler of their own there.
std::vector<int> EndingSignalNumbers();

// "SIGTERM", "SIGRTMIN+3", "signal 99".
std::string SignalName(int signal);

}  // namespace platform
