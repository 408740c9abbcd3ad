#include "e2e/loopback_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvane::e2e {

LoopbackListener::LoopbackListener()
    : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
  // sin_port stays zero, so bind picks a free port; getsockname then writes the chosen one back
  // into this struct.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  auto* generic = reinterpret_cast<sockaddr*>(&address);
  if (!fd_.Valid() || ::bind(fd_.Get(), generic, length) != 0 || ::listen(fd_.Get(), 8) != 0 ||
      ::getsockname(fd_.Get(), generic, &length) != 0) {
    throw std::runtime_error(std::string("cannot listen on 127.0.0.1: ") + std::strerror(errno));
  }
  port_ = ntohs(address.sin_port);
}

int LoopbackListener::Connections() {
  for (;;) {
    // On this non-blocking socket an empty backlog makes accept4 fail at once, as any other
    // failure does, ending the count.
    base::UniqueFd connection(::accept4(fd_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection.Valid()) return accepted_;
    ++accepted_;
  }
}

}  // namespace korvane::e2e
