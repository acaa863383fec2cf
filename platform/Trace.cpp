/*
 * Writes timestamped event lines to one stdio stream and turns raw bytes into printable text for
 * them. The first call of TraceEnabled or Trace builds the sink, which reads the environment and
 * opens its target once; a later change of the variable has no effect. Without a stream, Trace
 * returns before it formats anything.
 */
#include "platform/Trace.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/SystemError.h"

namespace platform {

namespace {

// Opened on first use and kept for the run; stdio's buffering keeps a trace line far below the
// 2 ms a single byte takes on the line at 4800 baud.
class TraceSink {
 public:
  static TraceSink& Instance() {
    static TraceSink sink;
    return sink;
  }
  std::FILE* File() const { return file_; }

 private:
  TraceSink() {
    const char* target = std::getenv("QUENDRAL_TRACE");
    if (!target || !*target) return;
    if (std::strcmp(target, "-") == 0) {
      file_ = stderr;
      return;
    }
    file_ = std::fopen(target, "ae");
    if (!file_) {
      // Kept at once, since the calls that build and print the message may change errno.
      const int error = errno;
      std::fprintf(stderr, "quendral: cannot write the trace to %s: %s\n", target,
                   SystemErrorText(error).c_str());
    } else {
      // Set only for a stream opened here, so the destructor leaves stderr open.
      owned_ = true;
    }
  }
  ~TraceSink() {
    if (owned_) std::fclose(file_);
  }
  std::FILE* file_ = nullptr;
  bool owned_ = false;
};

std::string Timestamp() {
  timeval now{};
  gettimeofday(&now, nullptr);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[40];
  const std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
  // The date and time take 19 characters, so the milliseconds start at text + 19; 45678
  // microseconds give ".045".
  std::snprintf(text + length, sizeof text - length, ".%03ld",
                static_cast<long>(now.tv_usec / 1000));
  return text;
}

}  // namespace

bool TraceEnabled() {
  return TraceSink::Instance().File() != nullptr;
}

void Trace(int port, const std::string& event) {
  std::FILE* file = TraceSink::Instance().File();
  if (!file) return;
  const std::string where = port > 0 ? "COM" + std::to_string(port) : std::string("-");
  std::fprintf(file, "%s %s %s\n", Timestamp().c_str(), where.c_str(), event.c_str());
  std::fflush(file);
}

std::string EscapeBytes(const char* data, std::size_t length) {
  std::string text;
  text.reserve(length + 8);
  for (std::size_t i = 0; i < length; ++i) {
    // Where char is signed, byte 0xE4 would otherwise be negative, and its sign-extended hex would
    // be cut to \xFF.
    const unsigned char byte = static_cast<unsigned char>(data[i]);
    switch (byte) {
      case '\r':
        text += "\\r";
        break;
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      // Doubled, so that a backslash followed by r in the data stays distinct from an escaped
      // carriage return.
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      default:
        if (byte >= 0x20 && byte < 0x7F) {
          text += static_cast<char>(byte);
        } else {
          char hex[5];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          text += hex;
        }
    }
  }
  return text;
}

std::string EscapeBytes(const std::string& bytes) {
  return EscapeBytes(bytes.data(), bytes.size());
}

}  // namespace platform
