#pragma once
// The meter's end of the serial line: a pseudo-terminal whose slave side the program opens as
// its port, and the optional symbolic link that gives the port a fixed name.
//
// The imitation keeps one descriptor of the slave side open itself, set raw. Without it, every
// time the program closes the port the master side would report a hang-up until the next opener
// came, and the terminal's settings would be reset on each last close. That descriptor is never
// read: the bytes on the slave side are the program's.
//
// One thread only. Both classes release what they made in their destructors.

#include <string>

namespace quendral_meter {

// Owns one file descriptor.
class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() { Reset(); }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  void Reset(int fd = -1);

 private:
  int fd_ = -1;
};

class PseudoTerminal {
 public:
  // False when the terminal could not be made; Error() then holds the errno of the failed step
  // and FailedStep() its name.
  bool Open();

  int Master() const { return master_.Get(); }
  int Slave() const { return slave_.Get(); }
  const std::string& SlavePath() const { return slavePath_; }
  int Error() const { return error_; }
  const char* FailedStep() const { return failedStep_; }

  // Drops what the meter has sent and nobody has read: bytes sent while no program has the port
  // open are lost on a real line too, and must not greet the next opener as a reply. Returns the
  // number of bytes dropped.
  int DropUnreadOutput();

 private:
  bool Fail(const char* step);

  FileDescriptor master_;
  FileDescriptor slave_;
  std::string slavePath_;
  int error_ = 0;
  const char* failedStep_ = "";
};

// A symbolic link made at construction (replacing an earlier link of the same name) and removed
// at destruction if it still points at its terminal; an existing file that is not a link is
// left alone.
class TerminalLink {
 public:
  TerminalLink() = default;
  ~TerminalLink();
  TerminalLink(const TerminalLink&) = delete;
  TerminalLink& operator=(const TerminalLink&) = delete;

  // False with Error() set when the link could not be made.
  bool Make(const std::string& path, const std::string& target);
  int Error() const { return error_; }

 private:
  std::string path_;
  std::string target_;
  int error_ = 0;
};

}  // namespace quendral_meter
