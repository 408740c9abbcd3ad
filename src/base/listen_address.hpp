#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvane::base {

// A local address to listen on.
struct ListenAddress {
  int family;        // AF_INET or AF_INET6
  std::string host;  // the address literal, without brackets
  uint16_t port;     // 0: any free port
};

// "<IPv4>:<port>" or "[<IPv6>]:<port>": an address literal (names are not
// resolved) and a decimal port from 0 to 65535; nothing else.
std::optional<ListenAddress> ParseListenAddress(std::string_view text);

// Whether only this machine can reach the address: 127.0.0.0/8 or ::1. Any
// other address, the wildcards included, may be reached from elsewhere.
bool IsLoopback(const ListenAddress& address);

}  // namespace korvane::base
