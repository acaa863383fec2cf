#include "system/FileServices.h"

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace platform {

namespace {

bool IsHidden(const char* name) {
  return name[0] == '.';
}

}  // namespace

std::string ProgramDirectory() {
  // The kernel's link already names the real binary with every symbolic link resolved. The
  // buffer grows until the whole target fits, as readlink truncates silently.
  std::string target(256, '\0');
  for (;;) {
    ssize_t length = ::readlink("/proc/self/exe", target.data(), target.size());
    if (length < 0) return std::string();
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  std::size_t slash = target.rfind('/');
  if (slash == std::string::npos) return std::string();
  return target.substr(0, slash + 1);
}

std::string HomeDirectory() {
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return home;
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry;
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 || !found ||
      !found->pw_dir || found->pw_dir[0] != '/') {
    return std::string();
  }
  return found->pw_dir;
}

DirectorySearch::DirectorySearch(const std::string& directory, const std::string& pattern)
    : pattern_(pattern) {
  dir_ = ::opendir(directory.empty() ? "." : directory.c_str());
  if (!dir_) error_ = errno;
}

DirectorySearch::~DirectorySearch() {
  if (dir_) ::closedir(dir_);
}

bool DirectorySearch::Next(std::string& name) {
  if (!dir_) return false;
  for (;;) {
    // readdir reports the end and an error alike by nullptr; only errno tells them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir_);
    if (!entry) {
      error_ = errno;
      return false;
    }
    if (IsHidden(entry->d_name) || !WildcardMatch(pattern_.c_str(), entry->d_name)) continue;
    struct stat info;
    // Follows symbolic links: a link counts as what it points to, a dangling one not at all.
    if (::fstatat(::dirfd(dir_), entry->d_name, &info, 0) != 0) continue;
    if (!S_ISREG(info.st_mode)) continue;
    name = entry->d_name;
    return true;
  }
}

ReadOnlyFile::~ReadOnlyFile() {
  Close();
}

int OpenRegularFile(const char* path, int flags, int* error) {
  int fd;
  do {
    fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);  // open on a slow device may be interrupted by a signal
  if (fd < 0) {
    if (error) *error = errno;
    return -1;
  }
  struct stat info {};
  const bool known = ::fstat(fd, &info) == 0;
  if (!known || !S_ISREG(info.st_mode)) {
    const int failure = !known ? errno : S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    ::close(fd);
    if (error) *error = failure;
    return -1;
  }
  // Reads and writes of a regular file do not care; cleared all the same, so that the
  // descriptor is what its users expect.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool ReadOnlyFile::Open(const char* path) {
  Close();
  fd_ = OpenRegularFile(path, O_RDONLY, &error_);
  if (fd_ < 0) return false;
  error_ = 0;
  return true;
}

std::int64_t ReadOnlyFile::Length() {
  struct stat info;
  if (fd_ < 0 || ::fstat(fd_, &info) != 0) {
    error_ = fd_ < 0 ? EBADF : errno;
    return -1;
  }
  return static_cast<std::int64_t>(info.st_size);
}

bool ReadOnlyFile::ReadExactly(char* buffer, std::size_t size) {
  // One logical read of the whole length. The kernel may hand out a large file in pieces and a
  // signal may interrupt the call; both are carried on. Only end of file before size bytes, or a
  // real error, makes it fail.
  std::size_t got = 0;
  while (got < size) {
    ssize_t n = ::read(fd_, buffer + got, size - got);
    if (n < 0) {
      if (errno == EINTR) continue;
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
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool WriteAll(int fd, const char* bytes, std::size_t size, int* error) {
  while (size > 0) {
    const ssize_t written = ::write(fd, bytes, size);
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd room{fd, POLLOUT, 0};
      ::poll(&room, 1, -1);
      continue;
    }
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
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return INT_MAX;
  const long soft = static_cast<long>(std::min<rlim_t>(limit.rlim_cur, INT_MAX));
  long open = 0;
  // The folder's own descriptor counts among those listed.
  if (DIR* fds = ::opendir("/proc/self/fd")) {
    const int own = ::dirfd(fds);
    while (const dirent* entry = ::readdir(fds)) {
      if (entry->d_name[0] == '.') continue;
      if (std::atoi(entry->d_name) != own) ++open;
    }
    ::closedir(fds);
  } else {
    for (long fd = 0; fd < soft && fd < 65536; ++fd) open += ::fcntl(static_cast<int>(fd), F_GETFD) != -1;
  }
  return static_cast<int>(std::max(0L, soft - open));
}

bool AppendToFile(const char* path, const char* bytes, std::size_t size, int* error) {
  const int fd = OpenRegularFile(path, O_WRONLY | O_APPEND, error);
  if (fd < 0) return false;
  int failure = 0;
  WriteAll(fd, bytes, size, &failure);
  if (::close(fd) != 0 && failure == 0) failure = errno;
  if (failure != 0 && error) *error = failure;
  return failure == 0;
}

}  // namespace platform
