/*
 * Runs a callback in a forked child that has dropped root, and carries its text back through a
 * pipe, with the exit status telling success from failure.
 */
#include "tests/support/AsNobody.h"

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testing_support {

std::string TextAsNobody(const std::function<bool(std::string& text)>& say) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return std::string();
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return std::string();
  }
  if (child == 0) {
    ::close(pipeFds[0]);
    // Groups go first, since after setuid the process no longer has the right to change them.
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(3);
    std::string text;
    if (!say(text)) ::_exit(1);
    if (::write(pipeFds[1], text.data(), text.size()) < 0) ::_exit(4);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  // Reading before waitpid keeps a text larger than the pipe's buffer from blocking the child for
  // good.
  std::string text;
  char buffer[512];
  ssize_t got;
  while ((got = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) text.append(buffer, got);
  ::close(pipeFds[0]);
  int status = 0;
  if (::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::string();
  }
  return text;
}

}  // namespace testing_support
