#include "record/RecordFile.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "system/FileServices.h"
#include "system/SystemError.h"

namespace download_record {

namespace {

constexpr const char* RecordFileName = "downloads.tsv";

// A descriptor closed on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home && *home) return home;
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

std::string Failure(const std::string& what, const std::string& path, int error) {
  return "cannot " + what + " the download record " + path + ": " +
         platform::SystemErrorText(error);
}

// Makes every missing folder of path (up to its last '/') with mode 0700.
bool MakeFolders(const std::string& path, std::string& error) {
  for (std::size_t slash = path.find('/', 1); slash != std::string::npos;
       slash = path.find('/', slash + 1)) {
    const std::string folder = path.substr(0, slash);
    if (::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST) continue;
    error = Failure("make the folder of", path, errno);
    return false;
  }
  return true;
}

// Under the lock: the bytes to append so that line stands whole on a line of its own.
std::string WhatToAppend(int fd, bool readable, off_t size, const std::string& header,
                         const std::string& line) {
  char lastByte = '\n';
  if (size > 0 && readable && ::pread(fd, &lastByte, 1, size - 1) != 1) lastByte = '\n';
  return BytesToAppend(size, lastByte, header, line);
}

// Flushes the folder that holds path, so that the entry of a file made new survives a power cut.
void SyncFolderOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  Descriptor fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.Get() >= 0) ::fsync(fd.Get());
}

}  // namespace

RecordTarget RecordTargetNow() {
  RecordTarget target;
  if (const char* named = std::getenv("QUENDRAL_RECORD")) {
    target.on = *named != '\0';
    target.path = named;
    return target;
  }
  const char* state = std::getenv("XDG_STATE_HOME");
  std::string folder =
      state && state[0] == '/' ? std::string(state) : HomeFolder() + "/.local/state";
  target.on = !folder.empty() && folder[0] == '/';
  target.path = folder + "/quendral/" + RecordFileName;
  target.makeFolders = true;
  return target;
}

bool AppendRecordLine(const RecordTarget& target, const std::string& header,
                      const std::string& line, std::string& error) {
  const std::string& path = target.path;
  if (target.makeFolders && !MakeFolders(path, error)) return false;
  // Read access only to see whether an earlier line was torn; a file that may only be written
  // to is appended to all the same.
  // Without waiting: a FIFO or a device put where the record was looked for is refused below
  // (not a regular file) instead of holding up the writer, and the program's end behind it.
  bool readable = true;
  const int flags = O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK;
  int fd = ::open(path.c_str(), O_RDWR | flags, 0600);
  if (fd < 0 && errno == EACCES) {
    readable = false;
    fd = ::open(path.c_str(), O_WRONLY | flags, 0600);
  }
  if (fd < 0) {
    error = Failure("open", path, errno);
    return false;
  }
  const Descriptor file(fd);
  struct stat opened {};
  if (::fstat(fd, &opened) == 0 && !S_ISREG(opened.st_mode)) {
    error = "cannot write the download record " + path + ": not a regular file";
    return false;
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    error = Failure("lock", path, errno);
    return false;
  }
  // The lock goes with the descriptor; the size is read under it, so no other writer moves it.
  struct stat status {};
  if (::fstat(fd, &status) != 0) {
    error = Failure("read the size of", path, errno);
    return false;
  }
  if (!S_ISREG(status.st_mode)) {
    error = "cannot write the download record " + path + ": not a regular file";
    return false;
  }
  const std::string bytes = WhatToAppend(fd, readable, status.st_size, header, line);
  int writeError = 0;
  if (!platform::WriteAll(fd, bytes.data(), bytes.size(), &writeError)) {
    // A part of a line would join the next record: the file is put back as it was.
    const int restored = ::ftruncate(fd, status.st_size);
    static_cast<void>(restored);
    error = Failure("write", path, writeError);
    return false;
  }
  if (::fdatasync(fd) != 0) {
    error = Failure("flush", path, errno);
    return false;
  }
  if (status.st_size == 0) SyncFolderOf(path);
  return true;
}

bool ReadRecordFile(const std::string& path, std::string& content, int* error) {
  // A regular file only: a FIFO at the record's path would hold --history up for ever.
  const Descriptor file(platform::OpenRegularFile(path.c_str(), O_RDONLY, error));
  if (file.Get() < 0) return false;
  // Shared: a writer appends under an exclusive lock, so only whole lines are read.
  while (::flock(file.Get(), LOCK_SH) != 0) {
    if (errno == EINTR) continue;
    *error = errno;
    return false;
  }
  content.clear();
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(file.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *error = errno;
      return false;
    }
    if (got == 0) return true;
    content.append(buffer, static_cast<std::size_t>(got));
  }
}

std::string LocalTimeIso8601() {
  // The system clock, as the line a crash writes reads it: std::time may lag it by a tick near a
  // second's turn, and a crash's line would then seem to come a second after the lines around it.
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  tm local{};
  localtime_r(&now, &local);
  char text[40];
  std::size_t length = std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S%z", &local);
  // strftime gives "+0100"; ISO 8601's extended form, which the date and time use, is "+01:00".
  if (length >= 5 && length + 1 < sizeof text) {
    std::memmove(text + length - 1, text + length - 2, 3);
    text[length - 2] = ':';
  }
  return text;
}

std::string LoginName() {
  const passwd* entry = ::getpwuid(::geteuid());
  return entry && entry->pw_name ? entry->pw_name : "?";
}

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "?";
  return name;
}

}  // namespace download_record
