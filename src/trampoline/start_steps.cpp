/*
 * The trampoline's steps before confinement and exec. It reads the parent's sealed start
 * description, ties this process's life to its parent, opens the program by descriptor and
 * receives a prepared environment from a pipe. None of these steps returns an error: each ends the
 * process through ReportFailedStart, so a caller only ever sees success.
 */
#include "trampoline/start_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "trampoline/program_start.hpp"

namespace korvane::trampoline {
namespace {

// OpenProgram duplicates the program's descriptor to the lowest free one at or above this.
constexpr int kProgramDescriptorFloor = 10;
// A description holds the policy: some kilobytes.
constexpr off_t kMaxDescription = 1 << 20;
// A file carrying these seals cannot shrink, grow or be written, so the size fstat reports stays
// true while it is read.
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Everything the stream holds until its end, or more than `limit` bytes.
std::string ReadToEnd(int fd, size_t limit) {
  std::string bytes;
  char chunk[16384];
  // Stops at the end of the stream, on an error, or once more than `limit` bytes are held.
  while (bytes.size() <= limit) {
    const ssize_t got = ::read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes;
}

}  // namespace

base::TrampolineStart ReadStartDescription() {
  const int fd = base::kStartDescriptionFd;
  struct stat file {};
  if (::fstat(fd, &file) != 0) ReportFailedStart(errno, "read the start's description");
  const int seals = ::fcntl(fd, F_GET_SEALS);
  // Any required seal missing, or a size over 1 MiB, fails the start before any byte is read.
  if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals || file.st_size > kMaxDescription) {
    ReportFailedStart(EINVAL, "the start's description is not a sealed file of its size");
  }
  // From its start: the parent's writing left the shared offset at its end.
  std::string bytes(static_cast<size_t>(file.st_size), '\0');
  for (size_t got = 0; got < bytes.size();) {
    // Reads at explicit offsets, since the shared offset is at the end. A short read continues,
    // EINTR retries, and an early end fails with EIO.
    const ssize_t read = ::pread(fd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (read < 0 && errno == EINTR) continue;
    if (read <= 0) ReportFailedStart(read < 0 ? errno : EIO, "read the start's description");
    got += static_cast<size_t>(read);
  }
  ::close(fd);
  auto start = base::DecodeTrampolineStart(bytes);
  if (!start) ReportFailedStart(EINVAL, "the start's description is malformed");
  return std::move(*start);
}

void DieWithParent(pid_t parent) {
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) ReportFailedStart(errno);
  // Checked after the request: a parent that had already died would never send the signal, and
  // getppid would then differ.
  if (::getppid() != parent) ReportFailedStart(ESRCH);
}

int OpenProgram(const char* path) {
  const int fd = ::open(path, O_PATH | O_CLOEXEC);
  if (fd < 0) ReportFailedStart(errno);
  const int kept = ::fcntl(fd, F_DUPFD_CLOEXEC, kProgramDescriptorFloor);
  if (kept < 0) ReportFailedStart(errno);
  ::close(fd);
  return kept;
}

char** ReceiveEnvironment() {
  // The length before the entries is at most 20 digits and a colon.
  constexpr size_t kMaxLengthField = 21;
  // Static, so the pointers returned keep pointing at live text for the rest of the process.
  static std::string message;
  static std::vector<char*> environment;
  message = ReadToEnd(base::kPreparedEnvironmentFd, base::kMaxPreparedEnvironment + kMaxLengthField);
  ::close(base::kPreparedEnvironmentFd);
  const auto entries = base::DecodePreparedEnvironment(message);
  if (!entries) ReportFailedStart(ECANCELED, "the run's environment never came whole");
  // Turns the decoded view's position into a writable pointer into `message`, the form exec takes.
  char* const first = message.data() + (entries->data() - message.data());
  // Each entry ends in a NUL, and the next one starts just after it.
  for (size_t begin = 0; begin < entries->size(); begin = entries->find('\0', begin) + 1) {
    environment.push_back(first + begin);
  }
  // exec expects the array to end in a null pointer.
  environment.push_back(nullptr);
  return environment.data();
}

}  // namespace korvane::trampoline
