#include "trampoline/program_start.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/exec_trampoline.hpp"

namespace korvane::trampoline {

void ReportFailedStart(int error, std::string_view step) {
  // No allocation: the caller may share its parent's memory.
  std::array<char, sizeof error + base::kMaxStartErrorText> report;
  std::memcpy(report.data(), &error, sizeof error);
  const size_t length = std::min(step.size(), base::kMaxStartErrorText);
  std::copy_n(step.begin(), length, report.begin() + sizeof error);
  [[maybe_unused]] ssize_t ignored = ::write(base::kExecStatusFd, report.data(), sizeof error + length);
  _exit(127);
}

// A script is run by its interpreter, which reads it through /dev/fd: for it
// the descriptor must stay open across exec (ENOENT says so).
void RunProgram(int fd, char** argv, char** envp) {
  ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  if (errno == ENOENT && ::fcntl(fd, F_SETFD, 0) == 0) ::execveat(fd, "", argv, envp, AT_EMPTY_PATH);
  ReportFailedStart(errno);
}

}  // namespace korvane::trampoline
