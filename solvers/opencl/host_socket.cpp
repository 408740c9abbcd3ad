/*
 * Provides Unix stream sockets between a run and its device host, with every wait bounded by a
 * deadline. ListenAt and ConnectTo build the address from a path inside an open folder. ConnectTo
 * attaches its errno to the error so that FailureOf can tell an absent host from an unreachable
 * one. SendAll and ReceiveFrame use non-blocking calls and wait only in poll, through WaitFor.
 * ReceiveFrame relies on FrameLength to learn how long each frame is.
 */
#include "opencl/host_socket.hpp"

#include <fcntl.h>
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
#include "opencl/private_folder.hpp"

namespace korvane::solveropencl {
namespace {

// Carried as the payload of a connect error, so FailureOf can read the errno back.
struct ConnectErrorNumber {
  int number = 0;
};

base::Error CallError(const char* call, int error_number) {
  return base::Error(fmt::format("{}: {}", call, std::strerror(error_number)));
}

base::Result<sockaddr_un> AddressOf(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path and its terminating zero must fit in sun_path, so a path of sizeof sun_path bytes or
  // more is refused.
  if (path.size() >= sizeof address.sun_path) {
    return base::Fail(fmt::format("socket path of {} bytes is too long", path.size()));
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

base::Result<base::UniqueFd> NewSocket(int flags) {
  base::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | flags, 0));
  if (!fd.Valid()) return base::Fail(CallError("socket", errno));
  return fd;
}

// The time left until the deadline, capped at `most` and rounded up so a poll does not wake just
// short of it; a deadline already past gives 0.
int MillisecondsUntil(base::Clock::time_point deadline, base::Duration most) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(std::min(deadline - base::Clock::now(), most));
  return static_cast<int>(std::max<int64_t>(left.count(), 0));
}

// Waits for `events` on `fd` until `deadline`; false when it passed first.
base::Result<bool> WaitFor(int fd, short events, base::Clock::time_point deadline) {
  for (;;) {
    if (base::Clock::now() >= deadline) return false;
    pollfd entry{fd, events, 0};
    // Polls at most one second at a time, so the deadline is rechecked against the clock; EINTR
    // just polls again.
    const int ready = ::poll(&entry, 1, MillisecondsUntil(deadline, std::chrono::seconds(1)));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return base::Fail(CallError("poll", errno));
    if (ready > 0) return true;
  }
}

}  // namespace

base::Result<base::UniqueFd> ListenAt(int folder, const std::string& name) {
  auto address = AddressOf(PathInFolder(folder, name));
  if (!address) return base::Fail(address.error());
  auto fd = NewSocket(0);
  if (!fd) return fd;
  // bind fails on an existing path, so a socket file left by a dead host is removed first; a
  // missing file is no error.
  if (::unlinkat(folder, name.c_str(), 0) != 0 && errno != ENOENT) return base::Fail(CallError("unlink", errno));
  // Under umask 0177 the socket file is created with mode 0600. bind's errno is kept before the
  // old mask is restored, and the old mask comes back whether bind worked or not.
  const mode_t previous = ::umask(0177);
  const int bound = ::bind(fd->Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address);
  const int bind_error = errno;
  ::umask(previous);
  if (bound != 0) return base::Fail(CallError("bind", bind_error));
  if (::listen(fd->Get(), 8) != 0) return base::Fail(CallError("listen", errno));
  return fd;
}

base::Result<base::UniqueFd> ConnectTo(int folder, const std::string& name) {
  auto address = AddressOf(PathInFolder(folder, name));
  if (!address) return base::Fail(address.error());
  auto fd = NewSocket(SOCK_NONBLOCK);
  if (!fd) return fd;
  if (::connect(fd->Get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    const int number = errno;
    return base::Fail(base::Error::WithPayload(CallError("connect", number).Text(), ConnectErrorNumber{number}));
  }
  return fd;
}

ConnectFailure FailureOf(const base::Error& error) {
  const auto* number = error.As<ConnectErrorNumber>();
  // ENOENT means there is no socket file, and ECONNREFUSED means a file with no listener behind
  // it. Both count as nobody listening; any other errno, or an error without the payload, is
  // kOther.
  const bool nobody = number != nullptr && (number->number == ENOENT || number->number == ECONNREFUSED);
  return nobody ? ConnectFailure::kNobodyListens : ConnectFailure::kOther;
}

base::Status SendAll(int fd, std::string_view bytes, base::Clock::time_point deadline) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. MSG_DONTWAIT keeps each
    // call from blocking, so the only waiting is in WaitFor under the deadline. A partial send
    // just advances the view.
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent < 0 && errno == EINTR) continue;
    if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      auto room = WaitFor(fd, POLLOUT, deadline);
      if (!room) return base::Fail(room.error());
      if (!*room) return base::Fail("the other end takes nothing in time");
      continue;
    }
    if (sent < 0) return base::Fail(CallError("send", errno));
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return {};
}

bool AwaitReadable(int fd, base::Clock::time_point deadline, base::Duration period,
                   const std::function<bool()>& keep_waiting) {
  while (keep_waiting() && base::Clock::now() < deadline) {
    pollfd entry{fd, POLLIN, 0};
    if (::poll(&entry, 1, MillisecondsUntil(deadline, period)) > 0) return true;
  }
  return false;
}

base::Result<std::string> ReceiveFrame(int fd, base::Clock::time_point deadline) {
  std::string frame;
  size_t wanted = kFrameHeadBytes;
  while (frame.size() < wanted) {
    auto ready = WaitFor(fd, POLLIN, deadline);
    if (!ready) return base::Fail(ready.error());
    if (!*ready) return base::Fail("no answer in time");
    char buffer[4096];
    // Asks for no more than the frame still needs, so the bytes of a following frame stay in the
    // socket for the next call.
    const ssize_t got = ::recv(fd, buffer, std::min(sizeof buffer, wanted - frame.size()), MSG_DONTWAIT);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got < 0) return base::Fail(CallError("recv", errno));
    if (got == 0) return base::Fail("the other end closed the connection");
    frame.append(buffer, static_cast<size_t>(got));
    // Once the 8 header bytes are in, `wanted` becomes the whole frame's size; a header announcing
    // an empty payload ends the loop at 8 bytes.
    if (frame.size() == kFrameHeadBytes) {
      auto length = FrameLength(frame);
      if (!length) return base::Fail(length.error());
      wanted = *length;
    }
  }
  return frame;
}

}  // namespace korvane::solveropencl
