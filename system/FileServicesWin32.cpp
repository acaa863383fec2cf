// The file services on Windows, through the C runtime's descriptors (opened as bytes, never as
// text) and the Win32 calls where the runtime has nothing: the program's own path, the user's
// profile folder. Folders are handed out with '/' between their parts, as the callers join them;
// Windows takes either separator.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "system/FileServices.h"

namespace platform {

namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsHidden(const char* name) {
  return name[0] == '.';
}

std::string WithForwardSlashes(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// Whether the path's last part is one of the names Windows keeps for its devices in every
// folder (CON, PRN, AUX, NUL, COM1..COM9, LPT1..LPT9), also with an extension: opening one
// reaches the device, whatever folder it seems to be in.
bool IsDeviceName(const std::string& path) {
  std::string name = path.substr(path.find_last_of("\\/:") + 1);
  name = name.substr(0, name.find('.'));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  for (char& c : name) c = LowerAscii(c);
  if (name == "con" || name == "prn" || name == "aux" || name == "nul") return true;
  return name.size() == 4 && (name.rfind("com", 0) == 0 || name.rfind("lpt", 0) == 0) &&
         name[3] >= '1' && name[3] <= '9';
}

// What a path names, links followed, before anything opens it: opening a device name (COM1,
// NUL, CON, ...) could already reach the device.
bool StatPath(const char* path, struct _stati64& info) {
  return ::_stati64(path, &info) == 0;
}

}  // namespace

std::string ProgramDirectory() {
  // The module's own path; the buffer grows while the system cuts the name to fit.
  std::string path(MAX_PATH, '\0');
  for (;;) {
    const DWORD length = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::string();
    if (length < path.size()) {
      path.resize(length);
      break;
    }
    if (path.size() >= 32768) return std::string();
    path.resize(path.size() * 2);
  }
  path = WithForwardSlashes(path);
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return std::string();
  return path.substr(0, slash + 1);
}

std::string HomeDirectory() {
  const char* profile = std::getenv("USERPROFILE");
  if (profile && profile[0] != '\0') return WithForwardSlashes(profile);
  const char* drive = std::getenv("HOMEDRIVE");
  const char* home = std::getenv("HOMEPATH");
  if (drive && home && home[0] != '\0') return WithForwardSlashes(std::string(drive) + home);
  return std::string();
}

DirectorySearch::DirectorySearch(const std::string& directory, const std::string& pattern)
    : pattern_(pattern) {
  const std::string folder = directory.empty() ? "." : directory;
  struct _stati64 info {};
  // The runtime's opendir says ENOENT for a file given as the folder too.
  if (StatPath(folder.c_str(), info) && (info.st_mode & _S_IFDIR) == 0) {
    error_ = ENOTDIR;
    return;
  }
  dir_ = ::opendir(folder.c_str());
  if (!dir_) {
    error_ = errno;
    return;
  }
  directory_ = folder;
  if (directory_.back() != '/' && directory_.back() != '\\') directory_ += '/';
}

DirectorySearch::~DirectorySearch() {
  if (dir_) ::closedir(dir_);
}

bool DirectorySearch::Next(std::string& name) {
  if (!dir_) return false;
  for (;;) {
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      // The runtime reports the end of the folder as ENOENT.
      error_ = errno == ENOENT ? 0 : errno;
      return false;
    }
    if (IsHidden(entry->d_name) || !WildcardMatch(pattern_.c_str(), entry->d_name)) continue;
    struct _stati64 info {};
    if (!StatPath((directory_ + entry->d_name).c_str(), info)) continue;
    if ((info.st_mode & _S_IFMT) != _S_IFREG) continue;
    name = entry->d_name;
    return true;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

int OpenRegularFile(const char* path, int flags, int* error) {
  if (IsDeviceName(path)) {
    if (error) *error = EINVAL;
    return -1;
  }
  struct _stati64 info {};
  if (!StatPath(path, info)) {
    if (error) *error = errno;
    return -1;
  }
  if ((info.st_mode & _S_IFMT) != _S_IFREG) {
    if (error) *error = (info.st_mode & _S_IFDIR) != 0 ? EISDIR : EINVAL;
    return -1;
  }
  // Bytes as stored (no CR LF translation), and not handed down to programs started later.
  const int fd = ::_open(path, flags | _O_BINARY | _O_NOINHERIT);
  if (fd < 0) {
    if (error) *error = errno;
    return -1;
  }
  // What was opened is what was looked at: not a device put there meanwhile.
  const bool known = ::_fstati64(fd, &info) == 0;
  if (!known || (info.st_mode & _S_IFMT) != _S_IFREG) {
    const int failure = !known ? errno : EINVAL;
    ::_close(fd);
    if (error) *error = failure;
    return -1;
  }
  return fd;
}

bool ReadOnlyFile::Open(const char* path) {
  Close();
  fd_ = OpenRegularFile(path, _O_RDONLY, &error_);
  if (fd_ < 0) return false;
  error_ = 0;
  return true;
}

std::int64_t ReadOnlyFile::Length() {
  struct _stati64 info {};
  if (fd_ < 0 || ::_fstati64(fd_, &info) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

bool ReadOnlyFile::ReadExactly(char* buffer, std::size_t size) {
  // The runtime reads at most INT_MAX bytes at a time; short reads are carried on.
  std::size_t got = 0;
  while (got < size) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size - got, 1u << 30));
    const int n = ::_read(fd_, buffer + got, piece);
    if (n < 0) {
      error_ = errno;
      return false;
    }
    if (n == 0) {
      error_ = 0;
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  return true;
}

void ReadOnlyFile::Close() {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = -1;
}

bool WriteAll(int fd, const char* bytes, std::size_t size, int* error) {
  // Descriptors of files and pipes block here: every write takes what it can or fails.
  while (size > 0) {
    const unsigned piece = static_cast<unsigned>(std::min<std::size_t>(size, 1u << 30));
    const int written = ::_write(fd, bytes, piece);
    if (written <= 0) {
      if (error) *error = written < 0 ? errno : ENOSPC;
      return false;
    }
    bytes += written;
    size -= static_cast<std::size_t>(written);
  }
  return true;
}

int FreeDescriptors() {
  // The runtime's table of descriptors has room for _getmaxstdio() of them; those in use are
  // the numbers that have a handle behind them.
  const int limit = ::_getmaxstdio();
  int open = 0;
  for (int fd = 0; fd < limit; ++fd) {
    struct _stati64 info {};
    open += ::_fstati64(fd, &info) == 0;
  }
  return std::max(0, limit - open);
}

bool AppendToFile(const char* path, const char* bytes, std::size_t size, int* error) {
  const int fd = OpenRegularFile(path, _O_WRONLY | _O_APPEND, error);
  if (fd < 0) return false;
  int failure = 0;
  WriteAll(fd, bytes, size, &failure);
  if (::_close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0 && error) *error = failure;
  return failure == 0;
}

}  // namespace platform
