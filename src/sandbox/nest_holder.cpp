#include "sandbox/nest_holder.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <fmt/format.h>

#include "base/exec_trampoline.hpp"
#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/call_error.hpp"
#include "sandbox/identity.hpp"
#include "sandbox/mount_tree.hpp"

namespace korvane::sandbox {
namespace {

constexpr int kNestNamespaces = CLONE_NEWNS | CLONE_NEWNET | CLONE_NEWIPC | CLONE_NEWPID;
constexpr size_t kMaxReport = 512;

struct Pipe {
  base::UniqueFd read;
  base::UniqueFd write;
};

base::Result<Pipe> OpenPipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return base::Fail(CallError("pipe2", errno));
  return Pipe{base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

base::Status WriteProcFile(const std::string& path, const std::string& content) {
  base::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
  if (!file.Valid()) return base::Fail(base::FileCallError("open", path, errno));
  if (::write(file.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return base::Fail(base::FileCallError("write", path, errno));
  }
  return {};
}

// In its own user namespace the process keeps its user and group, mapped to
// themselves, and the supplementary groups it holds (setgroups is refused
// there, as the kernel requires of an unprivileged map).
base::Status MapOwnIdentity(uid_t uid, gid_t gid) {
  if (auto denied = WriteProcFile("/proc/self/setgroups", "deny"); !denied) return denied;
  if (auto mapped = WriteProcFile("/proc/self/uid_map", fmt::format("{0} {0} 1", uid)); !mapped) return mapped;
  return WriteProcFile("/proc/self/gid_map", fmt::format("{0} {0} 1", gid));
}

// A root process makes the namespaces with its own rights; another one needs
// a user namespace of its own to hold them.
base::Status MakeNamespaces() {
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const int ownUser = uid == 0 ? 0 : CLONE_NEWUSER;
  if (::unshare(kNestNamespaces | ownUser) != 0) return base::Fail(CallError("unshare", errno));
  if (ownUser != 0) return MapOwnIdentity(uid, gid);
  return {};
}

// PID 1 of the nest: reaps every process left to it (a run's leftovers, a
// device host whose run ended) and ends when the holder does, since the
// holder's end closes `life`.
[[noreturn]] void ReapUntilHolderEnds(const base::UniqueFd& life) {
  sigset_t children;
  ::sigemptyset(&children);
  ::sigaddset(&children, SIGCHLD);
  ::sigprocmask(SIG_BLOCK, &children, nullptr);
  const base::UniqueFd ended(::signalfd(-1, &children, SFD_CLOEXEC));
  for (;;) {
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
    pollfd watched[] = {{life.Get(), POLLIN, 0}, {ended.Get(), POLLIN, 0}};
    if (::poll(watched, ended.Valid() ? 2 : 1, -1) < 0 && errno != EINTR) _exit(1);
    if (watched[0].revents != 0) _exit(0);
    if (watched[1].revents != 0) {
      signalfd_siginfo info;
      [[maybe_unused]] ssize_t ignored = ::read(ended.Get(), &info, sizeof info);
    }
  }
}

[[noreturn]] void RunInit(const SandboxPolicy& policy, Pipe report, Pipe life) {
  ::close(base::kExecStatusFd);
  report.read.Reset();
  life.write.Reset();
  auto built = BuildMountTree(policy);
  // Reaping needs no privilege, and the init lives among the runs.
  if (built) built = DropCapabilities();
  if (!built) {
    const std::string text = built.error().Text().substr(0, kMaxReport);
    [[maybe_unused]] ssize_t ignored = ::write(report.write.Get(), text.data(), text.size());
    _exit(1);
  }
  report.write.Reset();
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  ReapUntilHolderEnds(life.read);
}

// The init's report: empty once the mount tree stands.
std::string ReadReport(int fd) {
  std::string text(kMaxReport, '\0');
  ssize_t got;
  while ((got = ::read(fd, text.data(), text.size())) < 0 && errno == EINTR) {
  }
  text.resize(got > 0 ? static_cast<size_t>(got) : 0);
  return text;
}

int WaitFor(pid_t child) {
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

base::Error HoldNest(const SandboxPolicy& policy) {
  if (auto made = MakeNamespaces(); !made) return made.error();
  auto report = OpenPipe();
  if (!report) return report.error();
  auto life = OpenPipe();
  if (!life) return life.error();
  const pid_t init = ::fork();
  if (init < 0) return CallError("fork the nest's init", errno);
  if (init == 0) RunInit(policy, std::move(*report), std::move(*life));
  report->write.Reset();
  life->read.Reset();
  if (const std::string failure = ReadReport(report->read.Get()); !failure.empty()) {
    WaitFor(init);
    return base::Error(failure);
  }
  int status = 0;
  if (::waitpid(init, &status, WNOHANG) != 0) return base::Error("the nest's init ended before its tree stood");
  if (auto dropped = DropCapabilities(); !dropped) return dropped.error();
  // The nest stands: the start succeeded, as an exec would have said.
  ::close(base::kExecStatusFd);
  for (int fd = 0; fd <= 2; ++fd) ::close(fd);
  WaitFor(init);
  _exit(0);
}

}  // namespace korvane::sandbox
