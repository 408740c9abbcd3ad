#pragma once

#include <memory>
#include <string>

#include "base/result.hpp"

namespace prometheus {
class Collectable;
class Exposer;
}  // namespace prometheus

namespace korvane::metrics {

// Serves a collectable's metrics in Prometheus's text format at
// http://<address>/metrics until the listener goes away.
class MetricsListener {
 public:
  // `address` is "<IPv4>:<port>" or "[<IPv6>]:<port>"; port 0 takes a free
  // one. The error names the address and why it could not be bound.
  static base::Result<std::unique_ptr<MetricsListener>> Start(
      const std::string& address, std::shared_ptr<prometheus::Collectable> metrics);
  ~MetricsListener();
  MetricsListener(const MetricsListener&) = delete;
  MetricsListener& operator=(const MetricsListener&) = delete;

  // The port bound: the one asked for, or the one chosen for port 0.
  int Port() const { return port_; }
  // Where the metrics are served: "http://<host>:<port>/metrics", an IPv6
  // host in brackets.
  const std::string& Url() const { return url_; }

 private:
  MetricsListener(std::unique_ptr<prometheus::Exposer> exposer, int port, std::string url);

  std::unique_ptr<prometheus::Exposer> exposer_;
  int port_;
  std::string url_;
};

}  // namespace korvane::metrics
