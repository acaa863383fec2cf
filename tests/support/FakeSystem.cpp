/*
 * Builds a small tree of proc, sys and lock folders under a temporary directory and points the
 * platform's system roots at it until destruction. The console, tty and process methods write into
 * that tree through one helper, which creates parent folders and replaces a file's content.
 * Console names are therefore also kept in memory, so that each call can write the whole list
 * again.
 */
#include "tests/support/FakeSystem.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "ports/PortUse.h"

namespace testing_support {

FakeSystem::FakeSystem() {
  std::filesystem::create_directories(dir_.Path() / "proc");
  std::filesystem::create_directories(dir_.Path() / "sys/class/tty/console");
  std::filesystem::create_directories(dir_.Path() / "lock");
  platform::SystemRoots roots;
  roots.proc = dir_ / "proc";
  roots.sys = dir_ / "sys";
  roots.lockFolders = {LockFolder()};
  platform::SetSystemRoots(roots);
}

FakeSystem::~FakeSystem() {
  platform::SetSystemRoots(platform::SystemRoots{});
}

void FakeSystem::Write(const std::string& path, const std::string& text) const {
  const std::filesystem::path file = dir_.Path() / path;
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

void FakeSystem::ActiveConsole(const std::string& name) {
  activeConsoles_.push_back(name);
  std::string line;
  // Names are parted by single spaces: tty0 and then ttyS0 give "tty0 ttyS0".
  for (const std::string& console : activeConsoles_) line += (line.empty() ? "" : " ") + console;
  Write("sys/class/tty/console/active", line + "\n");
}

void FakeSystem::ListedConsole(const std::string& name) {
  listedConsoles_.push_back(name + "                -W- (EC p  )    4:64\n");
  std::string text;
  for (const std::string& line : listedConsoles_) text += line;
  Write("proc/consoles", text);
}

void FakeSystem::Tty(const std::string& name, unsigned major, unsigned minor) {
  Write("sys/class/tty/" + name + "/dev", std::to_string(major) + ":" + std::to_string(minor) + "\n");
}

// The device number keeps the minor's low byte at the bottom, the major from bit 8 and the minor's
// remaining bits from bit 20. So 4:64 gives 1024 + 64 = 1088, and 0:0 gives 0.
void FakeSystem::Process(pid_t pid, const std::string& program, unsigned ttyMajor,
                         unsigned ttyMinor, const std::vector<std::string>& openFiles) {
  const std::string folder = "proc/" + std::to_string(pid);
  // The kernel's encoding of the controlling terminal in the 7th field.
  const unsigned long tty = (ttyMinor & 0xff) | (ttyMajor << 8) | ((ttyMinor & ~0xffu) << 12);
  Write(folder + "/stat", std::to_string(pid) + " (" + program + ") S 1 " + std::to_string(pid) +
                              " " + std::to_string(pid) + " " + std::to_string(tty) +
                              " -1 4194560 0 0 0 0\n");
  Write(folder + "/comm", program + "\n");
  std::filesystem::create_directories(dir_.Path() / folder / "fd");
  int fd = 0;
  for (const std::string& target : openFiles) {
    // The link's target need not exist. A descriptor link already there makes this throw, so a pid
    // with open files can be given again only after Clear().
    std::filesystem::create_symlink(target, dir_.Path() / folder / "fd" / std::to_string(fd++));
  }
}

// The remembered names go along with the files, or the next console added would bring the old ones
// back.
void FakeSystem::Clear() {
  activeConsoles_.clear();
  listedConsoles_.clear();
  for (const char* folder : {"proc", "lock"}) {
    std::filesystem::remove_all(dir_.Path() / folder);
    std::filesystem::create_directories(dir_.Path() / folder);
  }
  std::filesystem::remove(dir_.Path() / "sys/class/tty/console/active");
}

std::string FakeSystem::LockFolder() const {
  return dir_ / "lock";
}

std::string AsciiPid(pid_t pid) {
  // For pid 42 this is eight spaces, "42" and a line end.
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(pid));
  return text;
}

std::string BinaryPid(std::int32_t pid) {
  return std::string(reinterpret_cast<const char*>(&pid), sizeof pid);
}

pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  // Once waited for, the child is not even a zombie, though the system may later reuse its id.
  return child;
}

}  // namespace testing_support
