#include "opencl/host_socket.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "opencl/host_protocol.hpp"

namespace korvane::solveropencl {
namespace {

base::Error CallError(const char* call, int error_number) {
  return base::Error(fmt::format("{}: {}", call, std::strerror(error_number)));
}

base::Result<sockaddr_un> AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) {
    return base::Fail(fmt::format("socket path of {} bytes is too long", path.size()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

base::Result<base::UniqueFd> NewSocket() {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.Valid()) return base::Fail(CallError("socket", errno));
  return fd;
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
base::Result<bool> WaitFor(int fd, short events, base::Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - base::Clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, static_cast<int>(std::min<int64_t>(left.count(), 1000)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::Fail(CallError("poll", errno));
    if (ready > 0) return true;
  }
}

}  // namespace

base::Result<base::UniqueFd> ListenAt(const std::string& path) {
  auto address = AddressOf(path);
  if (!address) return base::Fail(address.error());
  auto fd = NewSocket();
  if (!fd) return fd;
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::Fail(CallError("unlink", errno));
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd->Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  ::umask(previous);
  if (bound != 0) return base::Fail(CallError("bind", bind_error));
  if (::listen(fd->Get(), 8) != 0) return base::Fail(CallError("listen", errno));
  return fd;
}

base::Result<base::UniqueFd> ConnectTo(const std::string& path) {
  auto address = AddressOf(path);
  if (!address) return base::Fail(address.error());
  auto fd = NewSocket();
  if (!fd) return fd;
  if (::connect(fd->Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return base::Fail(CallError("connect", errno));
  }
  return fd;
}

base::Status SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0) return base::Fail(CallError("send", errno));
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

base::Result<std::string> ReceiveFrame(int fd, base::Clock::time_point deadline) {
  std::string frame;
  size_t wanted = kFrameHeadBytes;
  while (frame.size() < wanted) {
    auto ready = WaitFor(fd, POLLIN, deadline);
    if (!ready) return base::Fail(ready.error());
    if (!*ready) return base::Fail("no answer in time");
    char buffer[4096];
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, wanted - frame.size()), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(CallError("recv", errno));
    if (got == 0) return base::Fail("the other end closed the connection");
    frame.append(buffer, static_cast<size_t>(got));
    if (frame.size() == kFrameHeadBytes) {
      auto length = FrameLength(frame);
      if (!length) return base::Fail(length.error());
      wanted = *length;
    }
  }
  return frame;
}

base::Result<uid_t> PeerUid(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) {
    return base::Fail(CallError("getsockopt", errno));
  }
  return credentials.uid;
}

}  // namespace korvane::solveropencl
