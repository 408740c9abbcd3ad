/*
 * A test opens a loopback TCP listener with a connected client, and a Unix listener, all in the
 * test process itself. It then samples its own pid and expects each socket to appear described by
 * its ends and state, or by its path.
 */
#include "soak/process_probe.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "support/temp_dir.hpp"
#include "support/unix_listener.hpp"

namespace korvane::soak {
namespace {

using ::testing::Contains;
using ::testing::Pair;

uint16_t PortOf(int fd) {
  sockaddr_in address{};
  socklen_t size = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  return ntohs(address.sin_port);
}

// A descriptor the soak finds held names what it is: a TCP connection by
// its ends and state, a Unix socket by its path.
TEST(ProcessProbeTest, SocketsAreNamedByWhatTheyConnect) {
  // The zeroed address has port 0, so bind lets the kernel choose a port; PortOf reads it back
  // with getsockname.
  base::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener.Get(), 1), 0);
  address.sin_port = htons(PortOf(listener.Get()));
  base::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  // The kernel completes the connection from the listen backlog, so no accept is needed for it to
  // show as ESTABLISHED.
  ASSERT_EQ(::connect(client.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
  const testing::TempDir dir;
  const testing::UnixListener bus(dir / "bus.sock");

  const auto sample = SampleProcess(::getpid());
  ASSERT_TRUE(sample.has_value());
  std::vector<std::string> described;
  for (const auto& [target, what] : sample->sockets) described.push_back(what);
  const uint16_t server = PortOf(listener.Get());
  EXPECT_THAT(described, Contains(fmt::format("tcp 127.0.0.1:{} -> 127.0.0.1:{} ESTABLISHED",
                                              PortOf(client.Get()), server)));
  EXPECT_THAT(described, Contains(fmt::format("tcp 127.0.0.1:{} -> 0.0.0.0:0 LISTEN", server)));
  EXPECT_THAT(described, Contains("unix " + (dir / "bus.sock").string()));
}

}  // namespace
}  // namespace korvane::soak
