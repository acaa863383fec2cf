#pragma once
// The words that abandon what a meter has begun (a download, writing its type), prepared per
// port so that they still go out when the program ends in a way that runs none of its own code:
// a crash, or the window system ending the process from under the message loop.
//
// Threads: Prepare and Withdraw in the UI thread (the channel that owns the port), whenever what
// closing its window would send changes; SendPreparedAborts from anywhere, a signal handler
// included: it only reads atomics and fixed buffers and calls write and poll, all
// async-signal-safe. Each prepared abort goes out at most once.

#include <cstddef>

namespace platform {

constexpr int PreparedAbortPorts = 4;
constexpr std::size_t PreparedAbortSize = 64;

// From now on, the end of the program sends `command` (NUL-terminated, shorter than
// PreparedAbortSize, else it is not taken) to descriptor fd for port 1..4.
void PrepareAbort(int port, int fd, const char* command);
// Nothing is sent to port 1..4 any more (the exchange ended, the port closes).
void WithdrawAbort(int port);
bool AbortPrepared(int port);

// Writes every prepared abort to its port, whole as far as the port takes it within a short
// time, and withdraws it. Returns how many went out whole.
int SendPreparedAborts();

}  // namespace platform
