#include "trampoline/start_steps.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "base/parse_number.hpp"
#include "trampoline/program_start.hpp"

namespace korvane::trampoline {
namespace {

constexpr int kProgramDescriptorFloor = 10;
// A description holds the policy: some kilobytes.
constexpr off_t kMaxDescription = 1 << 20;
constexpr int kRequiredSeals = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE;

// Reads until `size` bytes are in `bytes` or the stream ends; how many came.
size_t ReadUpTo(int fd, std::string& bytes, size_t size) {
  while (bytes.size() < size) {
    char chunk[4096];
    const size_t wanted = std::min(sizeof chunk, size - bytes.size());
    const ssize_t got = ::read(fd, chunk, wanted);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.append(chunk, static_cast<size_t>(got));
  }
  return bytes.size();
}

// The length before the environment's entries, read a byte at a time so
// that nothing of the entries is taken with it.
std::optional<size_t> ReceiveLength(int fd) {
  std::string digits;
  for (;;) {
    char next;
    const ssize_t got = ::read(fd, &next, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0 || digits.size() > 20) return std::nullopt;
    if (next == base::kPreparedLengthEnd) break;
    digits += next;
  }
  const auto length = base::ParseInt64(digits);
  if (!length || *length < 0 || static_cast<size_t>(*length) > base::kMaxPreparedEnvironment) return std::nullopt;
  return static_cast<size_t>(*length);
}

}  // namespace

base::TrampolineStart ReadStartDescription() {
  const int fd = base::kStartDescriptionFd;
  struct stat file {};
  if (::fstat(fd, &file) != 0) ReportFailedStart(errno, "read the start's description");
  const int seals = ::fcntl(fd, F_GET_SEALS);
  if (seals < 0 || (seals & kRequiredSeals) != kRequiredSeals || file.st_size > kMaxDescription) {
    ReportFailedStart(EINVAL, "the start's description is not a sealed file of its size");
  }
  // From its start: the parent's writing left the shared offset at its end.
  std::string bytes(static_cast<size_t>(file.st_size), '\0');
  for (size_t got = 0; got < bytes.size();) {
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
  static std::string entries;
  static std::vector<char*> environment;
  const int fd = base::kPreparedEnvironmentFd;
  const auto length = ReceiveLength(fd);
  if (!length || ReadUpTo(fd, entries, *length) != *length || (!entries.empty() && entries.back() != '\0')) {
    ReportFailedStart(ECANCELED, "the run's environment never came");
  }
  ::close(fd);
  for (size_t begin = 0; begin < entries.size(); begin = entries.find('\0', begin) + 1) {
    environment.push_back(entries.data() + begin);
  }
  environment.push_back(nullptr);
  return environment.data();
}

}  // namespace korvane::trampoline
