/*
 * Checks that ParseListenAddress accepts only a numeric IPv4 literal or a bracketed IPv6 literal,
 * followed by a colon and a decimal port from 0 to 65535, and returns the family, the host without
 * brackets, and the port. Everything else yields no value, including host names, bare ports,
 * missing parts, signs, spaces and lists.
 */
#include "base/listen_address.hpp"

#include <arpa/inet.h>

#include <gtest/gtest.h>

namespace korvane::base {
namespace {

TEST(ListenAddressTest, AcceptsAddressLiteralsWithAPort) {
  struct Case {
    std::string text;
    int family;
    std::string host;
    uint16_t port;
  };
  const Case cases[] = {
      {"127.0.0.1:9464", AF_INET, "127.0.0.1", 9464},
      {"0.0.0.0:0", AF_INET, "0.0.0.0", 0},
      {"10.1.2.3:65535", AF_INET, "10.1.2.3", 65535},
      {"[::1]:9464", AF_INET6, "::1", 9464},
      {"[fe80::1:2]:80", AF_INET6, "fe80::1:2", 80},
  };
  for (const auto& c : cases) {
    const auto address = ParseListenAddress(c.text);
    ASSERT_TRUE(address.has_value()) << c.text;
    EXPECT_EQ(address->family, c.family) << c.text;
    EXPECT_EQ(address->host, c.host) << c.text;
    EXPECT_EQ(address->port, c.port) << c.text;
  }
}

TEST(ListenAddressTest, RefusesEverythingElse) {
  // 65536 is one past the 16-bit port range. An IPv6 host without brackets such as "::1:9464" is
  // refused, and so is an IPv4 host inside brackets.
  for (const char* text : {"", "9464", ":9464", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                           "127.0.0.1:123456", "127.0.0.1:-1", "127.0.0.1:+80", "127.0.0.1: 80",
                           " 127.0.0.1:80", "localhost:9464", "127.0.0.1.5:80", "::1:9464",
                           "[::1]", "[127.0.0.1]:80", "[]:80", "[:80", "127.0.0.1:80,0.0.0.0:81",
                           "127.0.0.1:80s"}) {
    EXPECT_FALSE(ParseListenAddress(text).has_value()) << text;
  }
}

}  // namespace
}  // namespace korvane::base
