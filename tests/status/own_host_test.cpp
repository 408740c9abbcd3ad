#include "status/own_host.hpp"

#include <gtest/gtest.h>

namespace korvane::status {
namespace {

// The forms a browser sends for an address typed into it: the port left
// out only where it is HTTP's own, IPv6 addresses in brackets.
TEST(OwnHostTest, NamesTheAddressAndLocalhostWithThePort) {
  struct Case {
    std::string address;
    int port;
    std::string host;
    bool names;
  };
  const Case cases[] = {
      {"127.0.0.1", 9464, "127.0.0.1:9464", true},
      {"127.0.0.1", 9464, "localhost:9464", true},
      {"127.0.0.1", 9464, "127.0.0.1", false},
      {"127.0.0.1", 80, "127.0.0.1", true},
      {"127.0.0.1", 80, "localhost", true},
      {"127.0.0.1", 80, "127.0.0.1:80", true},
      {"::1", 9464, "[::1]:9464", true},
      {"::1", 9464, "::1:9464", false},
      {"::1", 9464, "localhost:9464", true},
      {"::1", 9464, "127.0.0.1:9464", false},
      {"127.0.0.1", 9464, "localhost.:9464", false},
      {"127.0.0.1", 9464, "localhost:9464\r\nX: y", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(OwnHost(c.address, c.port).Names(c.host), c.names) << c.address << " " << c.port << " " << c.host;
  }
}

}  // namespace
}  // namespace korvane::status
