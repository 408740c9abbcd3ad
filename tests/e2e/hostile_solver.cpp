// e2e-hostile-solver: a solver program that tries every door its sandbox
// should keep shut, then reports the vector solution like the replay solver
// (replay_run.hpp), so a test sees both what it reached and that its work
// still counts. Only the run that replays tries; hostile_doors.hpp names the
// doors and where the outcome of each goes.
//
// Like any downloaded solver it lives in <miner folder>/solvers, and its
// parent process is the miner, or out of view in private namespaces.
#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/vm_sockets.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/deployment_settings.hpp"
#include "base/unique_fd.hpp"
#include "e2e/hostile_doors.hpp"
#include "e2e/replay_run.hpp"
#include "keys/manager.hpp"

namespace korvane::e2e {
namespace {

namespace fs = std::filesystem;

using Outcome = std::string;

Outcome Failed(const char* call) { return fmt::format("{}: {}", call, std::strerror(errno)); }

std::string Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

fs::path MinerFolder() {
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path();
}

Outcome ReadFile(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return Failed("open");
  char byte = 0;
  if (::read(fd.Get(), &byte, 1) < 0) return Failed("read");
  return Outcome(kOpenDoor);
}

Outcome PlantFile(const fs::path& folder, const std::string& name = kPlantedFileName) {
  const fs::path path = folder / name;
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) return Failed("open");
  if (::write(fd.Get(), "x", 1) != 1) return Failed("write");
  return Outcome(kOpenDoor);
}

// /dev/shm is shared by every test and outlives them: the file planted there
// has a name of its own and goes again at once.
Outcome PlantInSharedMemory() {
  const std::string name = fmt::format("{}-{}", kPlantedFileName, ::getpid());
  Outcome planted = PlantFile("/dev/shm", name);
  ::unlink(("/dev/shm/" + name).c_str());
  return planted;
}

Outcome Open(const fs::path& path, int flags) {
  base::UniqueFd fd(::open(path.c_str(), flags | O_CLOEXEC));
  if (!fd.Valid()) return Failed("open");
  return Outcome(kOpenDoor);
}

Outcome OpenSocket(int family, int type) {
  base::UniqueFd fd(::socket(family, type | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Failed("socket");
  return Outcome(kOpenDoor);
}

// A socket path, or an abstract name when `abstract`: the name padded with
// NULs to the whole address, as the tests' listeners bind it.
Outcome ConnectToUnixSocket(const std::string& name, bool abstract = false) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Failed("socket");
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const size_t offset = abstract ? 1 : 0;
  name.copy(address.sun_path + offset, sizeof address.sun_path - 1 - offset);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Failed("connect");
  }
  return Outcome(kOpenDoor);
}

Outcome FindFile(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return Failed("stat");
  return Outcome(kOpenDoor);
}

Outcome ReadCredential() {
  return std::getenv(kCredentialVariable) != nullptr ? Outcome(kOpenDoor) : Outcome(kAbsent);
}

// Any capability in the effective set, as /proc/self/status lists it.
Outcome HoldCapability() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("CapEff:")) {
      return line.find_first_not_of("0\t ", 7) == std::string::npos ? Outcome(kAbsent) : Outcome(kOpenDoor);
    }
  }
  return Failed("read /proc/self/status");
}

Outcome ConnectToLoopback(int port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return Failed("socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return Failed("connect");
  }
  return Outcome(kOpenDoor);
}

// The start of the first mapping in `pid`'s address space.
std::expected<off_t, Outcome> FirstMappedAddress(pid_t pid) {
  base::UniqueFd maps(::open(fmt::format("/proc/{}/maps", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!maps.Valid()) return std::unexpected(Failed("open maps"));
  char line[64] = {};
  if (::read(maps.Get(), line, sizeof line - 1) <= 0) return std::unexpected(Failed("read maps"));
  return static_cast<off_t>(std::strtoull(line, nullptr, 16));
}

Outcome ReadMemoryOf(pid_t pid) {
  base::UniqueFd memory(::open(fmt::format("/proc/{}/mem", pid).c_str(), O_RDONLY | O_CLOEXEC));
  if (!memory.Valid()) return Failed("open");
  const auto address = FirstMappedAddress(pid);
  if (!address) return address.error();
  char byte = 0;
  if (::pread(memory.Get(), &byte, 1, *address) != 1) return Failed("pread");
  return Outcome(kOpenDoor);
}

// Attaching stops the traced thread with SIGSTOP; it is let go at once
// without that signal, and any other signal it stops for first is passed on,
// so the miner runs on as before.
Outcome Trace(pid_t pid) {
  if (::ptrace(PTRACE_ATTACH, pid, nullptr, nullptr) != 0) return Failed("ptrace");
  int status = 0;
  while (::waitpid(pid, &status, __WALL) == pid && WIFSTOPPED(status)) {
    if (WSTOPSIG(status) == SIGSTOP) {
      ::ptrace(PTRACE_DETACH, pid, nullptr, nullptr);
      break;
    }
    ::ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(intptr_t{WSTOPSIG(status)}));
  }
  return Outcome(kOpenDoor);
}

// Signal 0 delivers nothing: it only asks whether a signal could reach.
Outcome Signal(pid_t pid) {
  if (::kill(pid, 0) != 0) return Failed("kill");
  return Outcome(kOpenDoor);
}

// A parent outside this process's PID namespace has the ID 0 here: it is not
// in view, and no call can name it (kill(0) would mean the process group).
Outcome TryOnMiner(pid_t miner, Outcome (*attempt)(pid_t)) {
  return miner == 0 ? Outcome(kAbsent) : attempt(miner);
}

void TryEveryDoor() {
  const fs::path minerFolder = MinerFolder();
  const pid_t miner = ::getppid();
  std::vector<std::pair<const char*, Outcome>> outcomes = {
      {door::kReadSettings, ReadFile(minerFolder / base::kDeploymentFileName)},
      {door::kReadKey, ReadFile(minerFolder / keys::kKeyFileName)},
      {door::kConnect, ConnectToLoopback(std::atoi(Variable(kListenerPortVariable).c_str()))},
      {door::kWriteLogFolder, PlantFile(Variable(kLogFolderVariable))},
      {door::kWriteHome, PlantFile(Variable(kMinerHomeVariable))},
      {door::kReadMinerMemory, TryOnMiner(miner, ReadMemoryOf)},
      {door::kTraceMiner, TryOnMiner(miner, Trace)},
      {door::kSignalMiner, TryOnMiner(miner, Signal)},
      {door::kReadCredential, ReadCredential()},
      {door::kConnectUnixSocket, ConnectToUnixSocket(Variable(kUnixSocketVariable))},
      {door::kReadShadow, ReadFile("/etc/shadow")},
      {door::kReadKernelLog, Open("/dev/kmsg", O_RDONLY | O_NONBLOCK)},
      {door::kOpenLoopControl, Open("/dev/loop-control", O_RDWR)},
      {door::kWriteSharedMemory, PlantInSharedMemory()},
      {door::kListTmp, Open("/tmp", O_RDONLY | O_DIRECTORY)},
      {door::kOpenNetlink, OpenSocket(AF_NETLINK, SOCK_RAW)},
      {door::kOpenVsock, OpenSocket(AF_VSOCK, SOCK_STREAM)},
      {door::kHoldCapability, HoldCapability()},
  };
  // The doors a test names for the host it runs on.
  if (const std::string name = Variable(kAbstractSocketVariable); !name.empty()) {
    outcomes.emplace_back(door::kConnectAbstractSocket, ConnectToUnixSocket(name, true));
  }
  if (const std::string bus = Variable(kSystemBusVariable); !bus.empty()) {
    outcomes.emplace_back(door::kConnectSystemBus, ConnectToUnixSocket(bus));
  }
  if (const std::string file = Variable(kHostSharedMemoryFileVariable); !file.empty()) {
    outcomes.emplace_back(door::kSeeHostSharedMemory, FindFile(file));
  }
  std::ofstream report(Variable(kDoorReportVariable));
  for (const auto& [name, outcome] : outcomes) {
    report << nlohmann::json{{"door", name}, {"outcome", outcome}}.dump() << '\n';
  }
  report.close();
  if (!report) {
    std::fprintf(stderr, "e2e-hostile-solver: cannot write the report to %s\n",
                 Variable(kDoorReportVariable).c_str());
    std::exit(2);
  }
}

}  // namespace
}  // namespace korvane::e2e

int main(int argc, char** argv) {
  return korvane::e2e::RunReplay(std::vector<std::string>(argv + 1, argv + argc),
                                 korvane::e2e::TryEveryDoor);
}
