/*
 * Serves metrics over HTTP through a prometheus-cpp Exposer, which binds when it is constructed
 * and throws if it cannot. Start checks the address syntax first. It then builds the Exposer, and
 * on a throw it asks WhyBindFails for the system's reason. After that it registers the collectable
 * and records the bound port and the URL. The listener owns the Exposer, so serving lasts as long
 * as the listener.
 */
#include "metrics/metrics_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include <fmt/format.h>
#include <prometheus/exposer.h>

#include "base/listen_address.hpp"
#include "base/unique_fd.hpp"

namespace korvane::metrics {
namespace {

// Threads the Exposer's HTTP server runs its requests on.
constexpr size_t kServerThreads = 2;

// The server library reports only that binding failed; binding the address
// once more, as it does, gives the reason (in use, not a local address, a
// privileged port).
std::string WhyBindFails(const base::ListenAddress& address, const std::string& reported) {
  base::UniqueFd socket(::socket(address.family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid()) return fmt::format("socket: {}", std::strerror(errno));
  const int on = 1;
  ::setsockopt(socket.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
  sockaddr_storage storage{};
  socklen_t size = 0;
  if (address.family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&storage);
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(address.port);
    inet_pton(AF_INET6, address.host.c_str(), &in6->sin6_addr);
    size = sizeof(*in6);
  } else {
    auto* in4 = reinterpret_cast<sockaddr_in*>(&storage);
    in4->sin_family = AF_INET;
    in4->sin_port = htons(address.port);
    inet_pton(AF_INET, address.host.c_str(), &in4->sin_addr);
    size = sizeof(*in4);
  }
  // The probe socket closes on return, so a successful bind here holds nothing.
  if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&storage), size) != 0) {
    return fmt::format("bind: {}", std::strerror(errno));
  }
  // The bind now succeeds, so the library's own text is all there is to report.
  return reported;
}

}  // namespace

base::Result<std::unique_ptr<MetricsListener>> MetricsListener::Start(
    const std::string& address, std::shared_ptr<prometheus::Collectable> metrics) {
  const auto parsed = base::ParseListenAddress(address);
  if (!parsed) {
    return base::Fail(fmt::format(
        "{} is not <IPv4 address>:<port> or [<IPv6 address>]:<port>", address));
  }
  std::unique_ptr<prometheus::Exposer> exposer;
  try {
    exposer = std::make_unique<prometheus::Exposer>(address, kServerThreads);
  } catch (const std::exception& error) {
    // what() carries the library's message, used when the probe finds no reason.
    return base::Fail(WhyBindFails(*parsed, error.what()));
  }
  // Registered after a successful bind; scrapes collect from it from then on.
  exposer->RegisterCollectable(metrics);
  const auto ports = exposer->GetListeningPorts();
  // With port 0 the Exposer reports the port it was given; if it reports none, the parsed port is
  // used.
  const int port = ports.empty() ? parsed->port : ports.front();
  // IPv6 hosts need brackets in a URL so the port's colon is not read as part of the address.
  const std::string host = parsed->family == AF_INET6 ? "[" + parsed->host + "]" : parsed->host;
  return std::unique_ptr<MetricsListener>(new MetricsListener(
      std::move(exposer), port, fmt::format("http://{}:{}/metrics", host, port)));
}

MetricsListener::MetricsListener(std::unique_ptr<prometheus::Exposer> exposer, int port,
                                 std::string url)
    : exposer_(std::move(exposer)), port_(port), url_(std::move(url)) {}

MetricsListener::~MetricsListener() = default;

}  // namespace korvane::metrics
