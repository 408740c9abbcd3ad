#include "opencl/host_peer.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "opencl/host_key.hpp"
#include "sandbox/nest.hpp"

namespace korvane::solveropencl {
namespace {

base::Result<struct stat> ProgramFile(const std::string& exe_link) {
  struct stat info {};
  if (::stat(exe_link.c_str(), &info) != 0) return base::Fail(base::FileCallError("stat", exe_link, errno));
  return info;
}

// Whether this process runs in the PID namespace of the miner's nest, which
// holds the miner's solver runs and what they started, and nothing else.
bool InTheMinersNest() {
  const char* nest = std::getenv(sandbox::kNestPidNamespaceVariable);
  std::error_code error;
  return nest != nullptr && *nest != '\0' && std::filesystem::read_symlink("/proc/self/ns/pid", error) == nest;
}

}  // namespace

base::Status CheckPeerRunsThisProgram(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return base::Fail(fmt::format("getsockopt SO_PEERCRED: {}", std::strerror(errno)));
  }
  if (peer.uid != ::geteuid()) return base::Fail(fmt::format("the peer runs as user {}", peer.uid));
  if (peer.pid <= 0) return base::Fail("the peer's process is not visible here");
  // There a run cannot read another run's /proc/<pid>/exe (each has a
  // Landlock domain of its own), and needs not: a peer it can see is one of
  // the nest's processes.
  if (InTheMinersNest()) return {};
  const std::string exe_link = fmt::format("/proc/{}/exe", peer.pid);
  auto theirs = ProgramFile(exe_link);
  if (!theirs) return base::Fail(theirs.error());
  auto ours = ProgramFile("/proc/self/exe");
  if (!ours) return base::Fail(ours.error());
  if (theirs->st_dev == ours->st_dev && theirs->st_ino == ours->st_ino) return {};
  // Another copy of this program (another install of the same file) is
  // this program too.
  auto their_digest = ProgramFileDigest(exe_link.c_str());
  auto our_digest = ThisProgramDigest();
  if (their_digest && our_digest && *their_digest == *our_digest) return {};
  return base::Fail("the peer runs another program");
}

}  // namespace korvane::solveropencl
