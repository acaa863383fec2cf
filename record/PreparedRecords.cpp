#include "record/PreparedRecords.h"

#include <limits.h>
#include <time.h>
#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

namespace download_record {

namespace {

constexpr std::size_t FieldsSize = 8192;
constexpr std::size_t TrailerSize = 256;
constexpr std::size_t HeaderSize = 1024;
constexpr std::size_t MeterIdSize = 64;
constexpr std::size_t WhoSize = 1024;
// How long a line waits for another writer's lock on the file before it goes in all the same
// (a single append of a short line does not mix with another one).
constexpr int LockTries = 100;
constexpr long LockPauseNs = 10'000'000;

// Changed by the UI thread only while disarmed (the counters and notes excepted, which are
// atomics of their own); armed last, disarmed first.
struct Slot {
  std::atomic<bool> armed{false};
  char path[PATH_MAX] = {};
  bool makeFolders = false;
  char header[HeaderSize] = {};
  char fields[FieldsSize] = {};
  char meterId[MeterIdSize] = {};
  char trailer[TrailerSize] = {};
  int linesInFile = 0;
  std::atomic<int> lines{0};
  std::atomic<bool> linesEnded{false};
  std::atomic<int> tenths{0};  // of a second, once the lines have ended
  std::atomic<bool> idWritten{false};
  std::atomic<std::int64_t> beganMs{0};   // MonotonicMs
  std::atomic<long> utcOffsetSeconds{0};  // the local time's, when the download began
};

Slot Slots[PreparedRecordPorts];
std::atomic<bool> WhoSet{false};
char Who[WhoSize] = "?\t?";
std::atomic_flag Writing = ATOMIC_FLAG_INIT;
static_assert(std::atomic<std::int64_t>::is_always_lock_free &&
              std::atomic<long>::is_always_lock_free);

Slot* SlotOf(int port) {
  return port >= 1 && port <= PreparedRecordPorts ? &Slots[port - 1] : nullptr;
}

bool CopyInto(char* buffer, std::size_t size, const std::string& text) {
  if (text.size() >= size || text.find('\0') != std::string::npos) return false;
  std::memcpy(buffer, text.data(), text.size());
  buffer[text.size()] = '\0';
  return true;
}

std::int64_t MonotonicMs() {
#ifdef _WIN32
  return static_cast<std::int64_t>(::GetTickCount64());
#else
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
#endif
}

// The local time's offset from UTC now, in seconds.
long UtcOffsetNow() {
  const std::time_t now = std::time(nullptr);
  tm local{};
  localtime_r(&now, &local);
#ifdef _WIN32
  // The Windows runtime's tm has no offset: the local time less UTC, both read as UTC.
  tm utc{};
  gmtime_r(&now, &utc);
  const auto secondsOf = [](const tm& t) {
    const std::int64_t days = t.tm_yday + 365LL * (t.tm_year - 70) + (t.tm_year - 69) / 4 -
                              (t.tm_year - 1) / 100 + (t.tm_year + 299) / 400;
    return days * 86400 + t.tm_hour * 3600 + t.tm_min * 60 + t.tm_sec;
  };
  return static_cast<long>(secondsOf(local) - secondsOf(utc));
#else
  return local.tm_gmtoff;
#endif
}

// A line put together in a fixed buffer; what does not fit is left out, and the line then
// counts as spoilt.
class Text {
 public:
  void Add(const char* text) { Add(text, std::strlen(text)); }
  void Add(const char* text, std::size_t length) {
    if (length > sizeof bytes_ - length_) {
      spoilt_ = true;
      return;
    }
    std::memcpy(bytes_ + length_, text, length);
    length_ += length;
  }
  void Add(char c) { Add(&c, 1); }
  // A number of at least `digits` digits.
  void Number(std::int64_t value, int digits = 1) {
    char text[24];
    int n = 0;
    const bool negative = value < 0;
    std::uint64_t rest =
        negative ? static_cast<std::uint64_t>(-value) : static_cast<std::uint64_t>(value);
    do {
      text[n++] = static_cast<char>('0' + rest % 10);
      rest /= 10;
    } while (rest != 0 || n < digits);
    if (negative) Add('-');
    while (n > 0) Add(text[--n]);
  }
  void Clear() {
    length_ = 0;
    spoilt_ = false;
  }
  const char* Bytes() const { return bytes_; }
  std::size_t Length() const { return length_; }
  bool Spoilt() const { return spoilt_; }

 private:
  char bytes_[FieldsSize + HeaderSize + WhoSize + TrailerSize + 512];
  std::size_t length_ = 0;
  bool spoilt_ = false;
};

Text Line;  // under Writing

// The local time now as the record writes it ("2026-12-24T19:30:01+01:00"), from the offset
// known when the download began: localtime itself is not safe in a signal handler.
void AddLocalTime(Text& text, long offset) {
#ifdef _WIN32
  const std::int64_t local = static_cast<std::int64_t>(std::time(nullptr)) + offset;
#else
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const std::int64_t local = static_cast<std::int64_t>(now.tv_sec) + offset;
#endif
  std::int64_t days = local / 86400;
  std::int64_t second = local % 86400;
  if (second < 0) {
    second += 86400;
    --days;
  }
  // The civil date of a count of days since 1970-01-01 (Howard Hinnant's algorithm).
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t dayOfEra = days - era * 146097;
  const std::int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const std::int64_t monthIndex = (5 * dayOfYear + 2) / 153;
  const std::int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
  const std::int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
  const std::int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
  text.Number(year, 4);
  text.Add('-');
  text.Number(month, 2);
  text.Add('-');
  text.Number(day, 2);
  text.Add('T');
  text.Number(second / 3600, 2);
  text.Add(':');
  text.Number(second / 60 % 60, 2);
  text.Add(':');
  text.Number(second % 60, 2);
  text.Add(offset < 0 ? '-' : '+');
  const long magnitude = offset < 0 ? -offset : offset;
  text.Number(magnitude / 3600, 2);
  text.Add(':');
  text.Number(magnitude / 60 % 60, 2);
}

void AddTenths(Text& text, std::int64_t tenths) {
  text.Number(tenths / 10);
  text.Add('.');
  text.Number(tenths % 10);
}

// The record's line of one slot, ended by `words`.
void MakeLine(const Slot& slot, const char* words, Text& text) {
  text.Clear();
  AddLocalTime(text, slot.utcOffsetSeconds.load());
  text.Add('\t');
  text.Add(WhoSet.load() ? Who : "?\t?");
  text.Add('\t');
  text.Add(slot.fields);
  text.Add('\t');
  const int lines = slot.lines.load();
  text.Number(lines);
  text.Add('\t');
  text.Number(slot.linesInFile);
  text.Add('\t');
  const bool linesEnded = slot.linesEnded.load();
  AddTenths(text, linesEnded ? slot.tenths.load() : (MonotonicMs() - slot.beganMs.load()) / 100);
  text.Add('\t');
  const bool idWritten = linesEnded && slot.idWritten.load();
  if (!linesEnded) {
    text.Add(words);
    text.Add(" at line ");
    text.Number(lines + 1);
  } else if (idWritten) {
    text.Add("done, meter ID written");
  } else {
    text.Add("done; meter ID not written (");
    text.Add(words);
    text.Add(')');
  }
  text.Add('\t');
  text.Add(idWritten ? slot.meterId : "none");
  text.Add(slot.trailer);
  text.Add('\n');
}

#ifdef _WIN32
// On Windows a crash's lines are written by the filter of an exception nothing handled
// (win32/CrashRecords.h), on the crashed thread with the process still whole: the file calls are
// those of the record writer (RecordFileWin32.cpp), the lock LockFileEx's.
bool WriteWhole(HANDLE file, const char* bytes, std::size_t length) {
  while (length > 0) {
    DWORD n = 0;
    const DWORD chunk = static_cast<DWORD>(length > 65536 ? 65536 : length);
    if (!::WriteFile(file, bytes, chunk, &n, nullptr) || n == 0) return false;
    bytes += n;
    length -= n;
  }
  return true;
}

void MakeFolders(const char* path) {
  char folder[PATH_MAX];
  for (std::size_t i = 1; path[i] != '\0' && i < sizeof folder; ++i) {
    if (path[i] != '\\' && path[i] != '/') continue;
    std::memcpy(folder, path, i);
    folder[i] = '\0';
    ::CreateDirectoryA(folder, nullptr);  // a drive ("C:") or a folder there already refuses
  }
}

bool Append(const Slot& slot, const Text& line) {
  if (slot.makeFolders) MakeFolders(slot.path);
  const HANDLE file = ::CreateFileA(slot.path, GENERIC_READ | FILE_APPEND_DATA,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  bool written = false;
  if (::GetFileType(file) == FILE_TYPE_DISK) {
    OVERLAPPED whole{};
    for (int tries = 0;
         !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                       MAXDWORD, &whole) &&
         tries < LockTries;
         ++tries) {
      ::Sleep(static_cast<DWORD>(LockPauseNs / 1'000'000));
    }
    LARGE_INTEGER size{};
    if (::GetFileSizeEx(file, &size)) {
      bool ok = true;
      if (size.QuadPart == 0) {
        ok = WriteWhole(file, slot.header, std::strlen(slot.header));
      } else {
        char last = '\n';
        OVERLAPPED at{};
        const std::uint64_t end = static_cast<std::uint64_t>(size.QuadPart) - 1;
        at.Offset = static_cast<DWORD>(end);
        at.OffsetHigh = static_cast<DWORD>(end >> 32);
        DWORD got = 0;
        if (!::ReadFile(file, &last, 1, &got, &at) || got != 1) last = '\n';
        if (last != '\n') ok = WriteWhole(file, "\n", 1);
      }
      written = ok && WriteWhole(file, line.Bytes(), line.Length());
      ::FlushFileBuffers(file);
    }
  }
  ::CloseHandle(file);  // the lock goes with the handle
  return written;
}
#else
bool WriteWhole(int fd, const char* bytes, std::size_t length) {
  while (length > 0) {
    const ssize_t n = ::write(fd, bytes, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void MakeFolders(const char* path) {
  char folder[PATH_MAX];
  for (std::size_t i = 1; path[i] != '\0' && i < sizeof folder; ++i) {
    if (path[i] != '/') continue;
    std::memcpy(folder, path, i);
    folder[i] = '\0';
    ::mkdir(folder, 0700);
  }
}

bool Append(const Slot& slot, const Text& line) {
  if (slot.makeFolders) MakeFolders(slot.path);
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  bool readable = true;
  int fd = ::open(slot.path, O_RDWR | flags, 0600);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::open(slot.path, O_WRONLY | flags, 0600);
  }
  if (fd < 0) return false;
  struct stat status {};
  bool written = false;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    for (int tries = 0; ::flock(fd, LOCK_EX | LOCK_NB) != 0 && tries < LockTries; ++tries) {
      const timespec pause{0, LockPauseNs};
      ::nanosleep(&pause, nullptr);
    }
    if (::fstat(fd, &status) == 0) {
      bool ok = true;
      if (status.st_size == 0) {
        ok = WriteWhole(fd, slot.header, std::strlen(slot.header));
      } else {
        char last = '\n';
        if (readable && ::pread(fd, &last, 1, status.st_size - 1) != 1) last = '\n';
        if (last != '\n') ok = WriteWhole(fd, "\n", 1);
      }
      written = ok && WriteWhole(fd, line.Bytes(), line.Length());
      ::fdatasync(fd);
    }
  }
  ::close(fd);
  return written;
}
#endif

}  // namespace

bool PrepareRecord(int port, const PreparedRecord& record) {
  Slot* slot = SlotOf(port);
  if (slot == nullptr) return false;
  slot->armed = false;
  if (!CopyInto(slot->path, sizeof slot->path, record.path) ||
      !CopyInto(slot->header, sizeof slot->header, record.header) ||
      !CopyInto(slot->fields, sizeof slot->fields, record.fields) ||
      !CopyInto(slot->meterId, sizeof slot->meterId, record.meterId) ||
      !CopyInto(slot->trailer, sizeof slot->trailer, record.trailer)) {
    return false;
  }
  slot->makeFolders = record.makeFolders;
  slot->linesInFile = record.linesInFile;
  slot->lines = 0;
  slot->linesEnded = false;
  slot->tenths = 0;
  slot->idWritten = false;
  slot->beganMs = MonotonicMs();
  slot->utcOffsetSeconds = UtcOffsetNow();
  slot->armed = true;
  return true;
}

void NoteRecordLines(int port, int lines) {
  if (Slot* slot = SlotOf(port)) slot->lines = lines;
}

void NoteRecordLinesEnded(int port, double seconds) {
  Slot* slot = SlotOf(port);
  if (slot == nullptr) return;
  slot->tenths = static_cast<int>(seconds * 10 + 0.5);
  slot->linesEnded = true;
}

void NoteRecordIdWritten(int port, bool written) {
  if (Slot* slot = SlotOf(port)) slot->idWritten = written;
}

void WithdrawRecord(int port) {
  if (Slot* slot = SlotOf(port)) slot->armed = false;
}

bool RecordPrepared(int port) {
  const Slot* slot = SlotOf(port);
  return slot != nullptr && slot->armed;
}

void SetRecordWho(const std::string& userAndHost) {
  if (WhoSet.load() || userAndHost.size() >= WhoSize) return;
  std::memcpy(Who, userAndHost.c_str(), userAndHost.size() + 1);
  WhoSet = true;
}

int WritePreparedRecords(const char* words) {
  // One writer at a time: a second crash while the first writes has nothing left to add.
  if (Writing.test_and_set()) return 0;
  const int savedErrno = errno;
  int written = 0;
  for (Slot& slot : Slots) {
    if (!slot.armed.exchange(false)) continue;
    MakeLine(slot, words, Line);
    if (!Line.Spoilt() && Append(slot, Line)) ++written;
  }
  errno = savedErrno;
  Writing.clear();
  return written;
}

}  // namespace download_record
