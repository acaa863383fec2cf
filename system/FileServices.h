#pragma once
// The file services the method data files need: the command line and the program's own folder,
// a case-blind search of one folder, reading a whole file, appending to one.
//
// Threads: SetCommandLine is called by the program entry before any other thread exists (tests
// call it between test steps); the rest may be called from any thread. The command line is kept
// under a lock, so a reader never sees it half written. Directory searches and open files are
// objects of one thread each.

#include <dirent.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// Keeps the arguments the program was started with (argv[0] is the program name).
void SetCommandLine(int argc, const char* const* argv);

// The arguments after the program name, as given.
std::vector<std::string> CommandLineArguments();

// The folder of the running executable, taken from /proc/self/exe, so that a symbolic link to the
// program still finds the files beside the real binary. Ends with '/'; empty when it cannot be
// found out (the current folder then serves).
std::string ProgramDirectory();

// The user's home folder: $HOME when it is set to an absolute path, else the one the user
// database gives this process's user; empty when neither says.
std::string HomeDirectory();

// Walks one folder for the regular files whose names match a wildcard pattern ('*' and '?'),
// letter case ignored. Passed over: directories, hidden entries (name beginning with '.'), and
// anything that is not a regular file once symbolic links are followed (devices, pipes, sockets,
// dangling links).
class DirectorySearch {
 public:
  // directory empty = the current folder.
  DirectorySearch(const std::string& directory, const std::string& pattern);
  ~DirectorySearch();
  DirectorySearch(const DirectorySearch&) = delete;
  DirectorySearch& operator=(const DirectorySearch&) = delete;

  // The next matching entry's name; false when there is none (or the folder could not be read).
  bool Next(std::string& name);

  // errno of the failure to open the folder or read an entry; 0 when none happened.
  int Error() const { return error_; }

 private:
  DIR* dir_ = nullptr;
  std::string pattern_;
#ifdef _WIN32
  std::string directory_;  // with its separator: no fstatat there, entries are looked at by path
#endif
  int error_ = 0;
};

// True when name matches pattern ('*' any run of characters, '?' one character), ignoring the
// letter case of A-Z / a-z.
bool WildcardMatch(const char* pattern, const char* name);

// Opens path with flags (O_RDONLY, O_WRONLY | O_APPEND, ...) when it is a regular file once
// links are followed. Nothing waits: a FIFO or a device put where a file was looked for is
// refused (EINVAL; a folder EISDIR) without waiting for its other end or its carrier, and never
// becomes the program's terminal. -1 with errno in *error on failure. The descriptor is closed
// on exec and blocks as a file's does.
int OpenRegularFile(const char* path, int flags, int* error);

// One file opened for reading, its bytes exactly as stored. Closed by the destructor.
class ReadOnlyFile {
 public:
  ReadOnlyFile() = default;
  ~ReadOnlyFile();
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  // A regular file only (OpenRegularFile).
  bool Open(const char* path);
  // The file's length in bytes, or -1 when it cannot be found out.
  std::int64_t Length();
  // Reads exactly size bytes from the current position; false when fewer arrive (end of file or
  // a read error).
  bool ReadExactly(char* buffer, std::size_t size);
  void Close();

  // errno captured at the last failure; 0 when none happened.
  int Error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Reads a whole file into text; false with errno in *error when it cannot be read.
bool ReadWholeFile(const char* path, std::string& text, int* error);

// Writes all of size bytes to fd, again after an interruption, and on a descriptor that does not
// block once there is room. False with errno in *error when a write fails; a write that takes
// nothing counts as ENOSPC.
bool WriteAll(int fd, const char* bytes, std::size_t size, int* error);

// How many more descriptors this process may open now: its soft limit of open files less the
// descriptors open (as /proc/self/fd lists them, else by asking each number below the limit).
int FreeDescriptors();

// Appends size bytes to the end of an existing file; false with errno in *error on failure.
bool AppendToFile(const char* path, const char* bytes, std::size_t size, int* error);

}  // namespace platform
