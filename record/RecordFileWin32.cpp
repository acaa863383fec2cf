// Where the download record is kept on Windows, and appending to it: downloads.tsv in the folder
// Quendral of %LOCALAPPDATA% unless QUENDRAL_RECORD names another file; one append of a whole line
// under an exclusive lock of the file (LockFileEx), flushed (FlushFileBuffers) before the next.
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "record/RecordFile.h"
#include "system/SystemError.h"

namespace download_record {

namespace {

constexpr const char* RecordFileName = "downloads.tsv";

// A handle closed on every way out.
class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE Get() const { return handle_; }

 private:
  HANDLE handle_;
};

// A Win32 error as the errno the record's words use.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
      return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EBUSY;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    default:
      return EIO;
  }
}

std::string Failure(const std::string& what, const std::string& path, DWORD error) {
  return "cannot " + what + " the download record " + path + ": " +
         platform::SystemErrorText(ErrnoOf(error));
}

bool IsSeparator(char c) {
  return c == '\\' || c == '/';
}

// Makes every missing folder of path (up to its last separator). A drive ("C:") or a share's
// root ("\\server\share") is where the making starts, never made itself.
bool MakeFolders(const std::string& path, std::string& error) {
  std::size_t start = 0;
  if (path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1])) {
    // \\server\share\: past the share's name.
    start = path.find_first_of("\\/", 2);
    if (start != std::string::npos) start = path.find_first_of("\\/", start + 1);
  } else if (path.size() >= 2 && path[1] == ':') {
    start = 2;
  }
  for (std::size_t cut = path.find_first_of("\\/", start == std::string::npos ? path.size() : start + 1);
       cut != std::string::npos; cut = path.find_first_of("\\/", cut + 1)) {
    const std::string folder = path.substr(0, cut);
    if (::CreateDirectoryA(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS)
      continue;
    error = Failure("make the folder of", path, ::GetLastError());
    return false;
  }
  return true;
}

// The whole file, as LockFileEx counts it.
bool LockWhole(HANDLE file, DWORD flags) {
  OVERLAPPED at{};
  return ::LockFileEx(file, flags, 0, MAXDWORD, MAXDWORD, &at) != 0;
}

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
long long DaysFromCivil(long long year, unsigned month, unsigned day) {
  year -= month <= 2;
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

long long SecondsOf(const tm& time) {
  return DaysFromCivil(time.tm_year + 1900LL, static_cast<unsigned>(time.tm_mon + 1),
                       static_cast<unsigned>(time.tm_mday)) *
             86400 +
         time.tm_hour * 3600LL + time.tm_min * 60LL + time.tm_sec;
}

}  // namespace

RecordTarget RecordTargetNow() {
  RecordTarget target;
  if (const char* named = std::getenv("QUENDRAL_RECORD")) {
    target.on = *named != '\0';
    target.path = named;
    return target;
  }
  const char* local = std::getenv("LOCALAPPDATA");
  // A folder from a drive's or a share's root only: a relative one would follow the current folder.
  const bool absolute = local && ((std::strlen(local) >= 3 && local[1] == ':' && IsSeparator(local[2])) ||
                                  (IsSeparator(local[0]) && IsSeparator(local[1])));
  target.on = absolute;
  if (absolute) {
    std::string folder = local;
    if (!IsSeparator(folder.back())) folder += '\\';
    target.path = folder + "Quendral\\" + RecordFileName;
  }
  target.makeFolders = true;
  return target;
}

bool AppendRecordLine(const RecordTarget& target, const std::string& header,
                      const std::string& line, std::string& error) {
  const std::string& path = target.path;
  if (target.makeFolders && !MakeFolders(path, error)) return false;
  // Read access only to see whether an earlier line was torn; a file that may only be written
  // to is appended to all the same. Other programs may read and write it meanwhile: the lock
  // keeps the lines whole.
  bool readable = true;
  const DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE;
  HANDLE opened = ::CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, share, nullptr,
                                OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (opened == INVALID_HANDLE_VALUE && ::GetLastError() == ERROR_ACCESS_DENIED) {
    readable = false;
    opened = ::CreateFileA(path.c_str(), GENERIC_WRITE, share, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (opened == INVALID_HANDLE_VALUE) {
    error = Failure("open", path, ::GetLastError());
    return false;
  }
  const Handle file(opened);
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    error = "cannot write the download record " + path + ": not a regular file";
    return false;
  }
  if (!LockWhole(file.Get(), LOCKFILE_EXCLUSIVE_LOCK)) {
    error = Failure("lock", path, ::GetLastError());
    return false;
  }
  // The size is read under the lock, so no other writer moves it; the lock goes with the handle.
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.Get(), &size)) {
    error = Failure("read the size of", path, ::GetLastError());
    return false;
  }
  char lastByte = '\n';
  if (size.QuadPart > 0) {
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>((size.QuadPart - 1) & 0xFFFFFFFFu);
    at.OffsetHigh = static_cast<DWORD>((size.QuadPart - 1) >> 32);
    DWORD got = 0;
    if (!readable || !::ReadFile(file.Get(), &lastByte, 1, &got, &at) || got != 1) lastByte = '\n';
  }
  const std::string bytes = BytesToAppend(size.QuadPart, lastByte, header, line);
  LARGE_INTEGER end = size;
  DWORD written = 0;
  bool whole = ::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN) &&
               ::WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                           nullptr) &&
               written == bytes.size();
  if (!whole) {
    const DWORD failure = ::GetLastError();
    // A part of a line would join the next record: the file is put back as it was.
    ::SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN);
    ::SetEndOfFile(file.Get());
    error = Failure("write", path, failure == ERROR_SUCCESS ? ERROR_DISK_FULL : failure);
    return false;
  }
  if (!::FlushFileBuffers(file.Get())) {
    error = Failure("flush", path, ::GetLastError());
    return false;
  }
  return true;
}

bool ReadRecordFile(const std::string& path, std::string& content, int* error) {
  const Handle file(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file.Get() == INVALID_HANDLE_VALUE) {
    *error = ErrnoOf(::GetLastError());
    return false;
  }
  if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
    *error = EINVAL;
    return false;
  }
  // Shared: a writer appends under an exclusive lock, so only whole lines are read.
  if (!LockWhole(file.Get(), 0)) {
    *error = ErrnoOf(::GetLastError());
    return false;
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(file.Get(), buffer, sizeof buffer, &got, nullptr)) {
      *error = ErrnoOf(::GetLastError());
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, got);
  }
}

std::string LocalTimeIso8601() {
  const std::time_t now = std::time(nullptr);
  tm local{};
  tm utc{};
  localtime_r(&now, &local);
  gmtime_r(&now, &utc);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  // The runtime's %z gives the zone's name, not its offset: the offset is the local time less
  // the universal one.
  const long long offset = (SecondsOf(local) - SecondsOf(utc)) / 60;
  const long long minutes = offset < 0 ? -offset : offset;
  char zone[16];
  std::snprintf(zone, sizeof zone, "%c%02lld:%02lld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(text) + zone;
}

std::string LoginName() {
  char name[257] = {};
  DWORD size = sizeof name;
  return ::GetUserNameA(name, &size) && name[0] != '\0' ? std::string(name) : "?";
}

std::string HostName() {
  char name[256] = {};
  DWORD size = sizeof name;
  if (!::GetComputerNameExA(ComputerNameDnsHostname, name, &size) || name[0] == '\0') return "?";
  return name;
}

}  // namespace download_record
