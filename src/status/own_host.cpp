/*
 * Builds, once, the lower-case list of Host values that name the listener. It then checks each
 * offered Host against that list by exact match after trimming and lowering it.
 */
#include "status/own_host.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "base/text.hpp"

namespace korvane::status {
namespace {

constexpr int kHttpPort = 80;

std::string Lowercase(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace

OwnHost::OwnHost(std::string_view address, int port) {
  // Any colon marks an IPv6 literal, which a Host header carries in brackets. For "::1" on port
  // 9464 the list is "[::1]:9464" and "localhost:9464".
  const bool ipv6 = address.find(':') != std::string_view::npos;
  const std::string literal = ipv6 ? fmt::format("[{}]", address) : std::string(address);
  for (const std::string& host : {Lowercase(literal), std::string("localhost")}) {
    names_.push_back(fmt::format("{}:{}", host, port));
    if (port == kHttpPort) names_.push_back(host);
  }
}

bool OwnHost::Names(std::string_view host) const {
  // Lowering both sides lets "LOCALHOST:9464" or upper-case IPv6 hex match.
  const std::string offered = Lowercase(base::TrimSpace(host));
  return std::find(names_.begin(), names_.end(), offered) != names_.end();
}

}  // namespace korvane::status
