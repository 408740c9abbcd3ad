/*
 * Parses listen addresses made of a numeric IPv4 or bracketed IPv6 literal and a port, validating
 * the literal with inet_pton, and tells loopback addresses apart.
 */
#include "base/listen_address.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>

namespace korvane::base {
namespace {

std::optional<uint16_t> ParsePort(std::string_view text) {
  // At most five digits, so stoi cannot overflow; values up to 99999 are then checked against
  // 65535.
  if (text.empty() || text.size() > 5) return std::nullopt;
  if (!std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const int port = std::stoi(std::string(text));
  if (port > 65535) return std::nullopt;
  return static_cast<uint16_t>(port);
}

bool IsAddressLiteral(int family, const std::string& text) {
  // Sized for the larger family, IPv6, so either family fits.
  unsigned char address[sizeof(struct in6_addr)];
  return inet_pton(family, text.c_str(), address) == 1;
}

}  // namespace

std::optional<ListenAddress> ParseListenAddress(std::string_view text) {
  // The last colon splits off the port, so IPv6 colons stay in the host: "[::1]:8080" gives host
  // "::1", family AF_INET6, port 8080.
  const size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const auto port = ParsePort(text.substr(colon + 1));
  if (!port) return std::nullopt;
  const std::string_view host = text.substr(0, colon);
  const bool bracketed = host.size() >= 2 && host.front() == '[' && host.back() == ']';
  ListenAddress address{.family = bracketed ? AF_INET6 : AF_INET,
                        .host = std::string(bracketed ? host.substr(1, host.size() - 2) : host),
                        .port = *port};
  if (!IsAddressLiteral(address.family, address.host)) return std::nullopt;
  return address;
}

bool IsLoopback(const ListenAddress& address) {
  if (address.family == AF_INET6) {
    in6_addr ip6{};
    return inet_pton(AF_INET6, address.host.c_str(), &ip6) == 1 && IN6_IS_ADDR_LOOPBACK(&ip6);
  }
  in_addr ip4{};
  return inet_pton(AF_INET, address.host.c_str(), &ip4) == 1 && (ntohl(ip4.s_addr) >> 24) == 127;
}

}  // namespace korvane::base
