/*
 * Opens a Unix stream socket, binds it to a filesystem path or an abstract name, and listens
 * without ever accepting, so clients can connect but get no service.
 */
#include "support/unix_listener.hpp"

#include <sys/socket.h>
#include <sys/un.h>

#include <stdexcept>

namespace korvane::testing {

UnixListener::UnixListener(const std::filesystem::path& path)
    : fd_(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The check keeps the last byte of the zeroed address free, so copy() writes at most size-1
  // characters and the path stays zero-terminated.
  if (path.string().size() >= sizeof address.sun_path) throw std::runtime_error("socket path too long");
  path.string().copy(address.sun_path, sizeof address.sun_path - 1);
  // A zero first byte selects the Linux abstract namespace. Because bind is given the full sizeof,
  // the zero padding after the name is part of the address.
  if (address.sun_path[0] == '@') address.sun_path[0] = '\0';  // an abstract name
  // A failed socket() is also caught here, after the path checks. The backlog is 8 connections.
  if (!fd_.Valid() || ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd_.Get(), 8) != 0) {
    throw std::runtime_error("cannot listen at " + path.string());
  }
}

}  // namespace korvane::testing
