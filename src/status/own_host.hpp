#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace korvane::status {

// The Host header values that name a listener itself: its address literal
// with its port ("127.0.0.1:9464", "[::1]:9464") or "localhost" with it, in
// any case; without the port only where it is 80, which browsers leave out.
// A web page that has its own name resolve to this machine (DNS rebinding)
// reaches the listener under that name, never under one of these.
class OwnHost {
 public:
  // `address` is the literal the listener is bound to, IPv6 without brackets.
  OwnHost(std::string_view address, int port);

  bool Names(std::string_view host) const;

 private:
  std::vector<std::string> names_;  // lower case
};

}  // namespace korvane::status
