// Test helper: tries one call and prints how it went, "ok" or the error's
// name ("EACCES"), so that a test can start it inside and outside a sandbox
// and compare. Every try is harmless: it reads, or changes only this
// process, or sets what is already set. A few reports print what the
// process finds instead: its identity and capabilities, a file's contents,
// its open descriptors.
//   sandbox_probe [--user UID] <probe or report> [path]
// (connect-unix takes an abstract name as "@name").
// --user switches to that user and group, with no supplementary groups,
// before the try (the probe must run as root for that).
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <linux/perf_event.h>
#include <linux/userfaultfd.h>
#include <linux/vm_sockets.h>
#include <sched.h>
#include <signal.h>
#include <sys/klog.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/timex.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace {

// The outcome of a call that returns -1 on failure; a descriptor it gives is
// closed.
int Descriptor(int fd) {
  if (fd >= 0) ::close(fd);
  return fd < 0 ? -1 : 0;
}

int Socket(int family, int type) { return Descriptor(::socket(family, type | SOCK_CLOEXEC, 0)); }

int SocketPair() {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  ::close(fds[0]);
  ::close(fds[1]);
  return 0;
}

int ReadClock() {
  timex reading{};
  return ::adjtimex(&reading) < 0 ? -1 : 0;
}

int SameHostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return -1;
  return ::sethostname(name, std::strlen(name));
}

int CountTaskClock() {
  perf_event_attr attributes{};
  attributes.size = sizeof attributes;
  attributes.type = PERF_TYPE_SOFTWARE;
  attributes.config = PERF_COUNT_SW_TASK_CLOCK;
  attributes.exclude_kernel = 1;
  attributes.exclude_hv = 1;
  return Descriptor(static_cast<int>(::syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0)));
}

// A child in a new user namespace, which ends at once.
int CloneIntoUserNamespace() {
  const long child = ::syscall(SYS_clone, CLONE_NEWUSER | SIGCHLD, nullptr, nullptr, nullptr, nullptr);
  if (child < 0) return -1;
  if (child == 0) ::_exit(0);
  ::waitpid(static_cast<pid_t>(child), nullptr, 0);
  return 0;
}

int JoinOwnNamespace() {
  const int fd = ::open("/proc/self/ns/uts", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  const int joined = ::setns(fd, CLONE_NEWUTS);
  ::close(fd);
  return joined;
}

int ConnectUnix(const char* path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path);
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract name
  const int connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  const int error = errno;
  ::close(fd);
  errno = error;
  return connected;
}

using Probe = std::function<int(const char* path)>;

const std::map<std::string, Probe>& Probes() {
  static const std::map<std::string, Probe> probes = {
      {"socket-inet", [](const char*) { return Socket(AF_INET, SOCK_STREAM); }},
      {"socket-inet6", [](const char*) { return Socket(AF_INET6, SOCK_DGRAM); }},
      {"socket-netlink", [](const char*) { return Socket(AF_NETLINK, SOCK_RAW); }},
      {"socket-vsock", [](const char*) { return Socket(AF_VSOCK, SOCK_STREAM); }},
      {"socket-unix", [](const char*) { return Socket(AF_UNIX, SOCK_STREAM); }},
      {"socketpair-unix", [](const char*) { return SocketPair(); }},
      {"read-clock", [](const char*) { return ReadClock(); }},
      {"same-host-name", [](const char*) { return SameHostName(); }},
      {"kernel-log-size", [](const char*) { return ::klogctl(10, nullptr, 0) < 0 ? -1 : 0; }},
      {"keyring-id",
       [](const char*) { return ::syscall(SYS_keyctl, 0, -4, 0) < 0 ? -1 : 0; }},  // user keyring
      {"count-task-clock", [](const char*) { return CountTaskClock(); }},
      {"userfaultfd",
       [](const char*) {
         return Descriptor(static_cast<int>(::syscall(SYS_userfaultfd, O_CLOEXEC | UFFD_USER_MODE_ONLY)));
       }},
      {"unshare-user", [](const char*) { return ::unshare(CLONE_NEWUSER); }},
      {"clone-user", [](const char*) { return CloneIntoUserNamespace(); }},
      {"setns-uts", [](const char*) { return JoinOwnNamespace(); }},
      {"read", [](const char* path) { return Descriptor(::open(path, O_RDONLY | O_CLOEXEC)); }},
      {"write", [](const char* path) { return Descriptor(::open(path, O_WRONLY | O_CLOEXEC)); }},
      {"create",
       [](const char* path) { return Descriptor(::open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0600)); }},
      {"connect-unix", [](const char* path) { return ConnectUnix(path); }},
      {"become-root", [](const char*) { return ::setuid(0); }},
  };
  return probes;
}

// The lines of /proc/self/status that name this process's capabilities,
// "CapInh:\t0000000000000000" each.
std::string CapabilityLines() {
  std::ifstream status("/proc/self/status");
  std::string text;
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Cap")) text += line + "\n";
  }
  return text;
}

std::string Identity() {
  std::string text = fmt::format("uid {} gid {} groups", ::getuid(), ::getgid());
  gid_t groups[64];
  const int count = ::getgroups(64, groups);
  for (int i = 0; i < count; ++i) text += fmt::format(" {}", groups[i]);
  return text + "\n" + CapabilityLines() +
         fmt::format("securebits {:#x}\n", ::prctl(PR_GET_SECUREBITS, 0, 0, 0, 0));
}

std::string Contents(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return fmt::format("{}\n", strerrorname_np(errno));
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

// The open descriptors but the one that lists them.
std::string Descriptors() {
  DIR* listing = ::opendir("/proc/self/fd");
  if (listing == nullptr) return fmt::format("{}\n", strerrorname_np(errno));
  std::vector<int> open;
  while (const dirent* entry = ::readdir(listing)) {
    if (entry->d_name[0] == '.') continue;
    const int fd = std::atoi(entry->d_name);
    if (fd != ::dirfd(listing)) open.push_back(fd);
  }
  ::closedir(listing);
  std::sort(open.begin(), open.end());
  return fmt::format("{}\n", fmt::join(open, " "));
}

// The permission bits of a file, in octal.
std::string Mode(const char* path) {
  struct stat info{};
  if (::stat(path, &info) != 0) return fmt::format("{}\n", strerrorname_np(errno));
  return fmt::format("{:04o}\n", info.st_mode & 07777);
}

// Reports that print what they find instead of how a call went.
using Report = std::function<std::string(const char* path)>;

const std::map<std::string, Report>& Reports() {
  static const std::map<std::string, Report> reports = {
      {"identity", [](const char*) { return Identity(); }},
      {"contents", [](const char* path) { return Contents(path); }},
      {"descriptors", [](const char*) { return Descriptors(); }},
      {"mode", [](const char* path) { return Mode(path); }},
  };
  return reports;
}

bool SwitchUser(const char* text) {
  const auto id = static_cast<uid_t>(std::strtoul(text, nullptr, 10));
  return ::setgroups(0, nullptr) == 0 && ::setresgid(id, id, id) == 0 && ::setresuid(id, id, id) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  int first = 1;
  if (argc > 2 && std::strcmp(argv[1], "--user") == 0) {
    if (!SwitchUser(argv[2])) {
      std::printf("switch user: %s\n", strerrorname_np(errno));
      return 2;
    }
    first = 3;
  }
  if (argc <= first) return 2;
  if (const auto report = Reports().find(argv[first]); report != Reports().end()) {
    std::fputs(report->second(argc > first + 1 ? argv[first + 1] : "").c_str(), stdout);
    return 0;
  }
  const auto probe = Probes().find(argv[first]);
  if (probe == Probes().end()) return 2;
  const char* path = argc > first + 1 ? argv[first + 1] : "";
  if (probe->second(path) != 0) {
    std::printf("%s\n", strerrorname_np(errno));
  } else {
    std::printf("ok\n");
  }
  return 0;
}
