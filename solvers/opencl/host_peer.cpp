/*
 * Checks that the peer of a Unix socket runs as this process's effective user.
 */
#include "opencl/host_peer.hpp"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace korvane::solveropencl {

base::Status CheckPeerIsThisUser(int connection) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    return base::Fail(fmt::format("getsockopt SO_PEERCRED: {}", std::strerror(errno)));
  }
  // Only the user id from the kernel's credentials is compared; the group and process ids do not
  // count.
  if (peer.uid != ::geteuid()) return base::Fail(fmt::format("the peer runs as user {}", peer.uid));
  return {};
}

}  // namespace korvane::solveropencl
