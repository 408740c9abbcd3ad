#pragma once

#include <memory>
#include <string>

#include "base/duration.hpp"
#include "base/result.hpp"
#include "status/status_board.hpp"

struct mg_connection;
struct mg_context;

namespace prometheus {
class Collectable;
}  // namespace prometheus

namespace korvane::status {

// What the listener serves.
struct ListenerContent {
  std::shared_ptr<prometheus::Collectable> metrics;  // at /metrics
  std::shared_ptr<const StatusBoard> board;          // at /api/summary and /api/history
  // The bearer token every request for figures must carry; empty where no
  // token is needed. The page's own files (/, its script and its style
  // sheet) hold no figures and are served without one, so that a browser
  // can load them and then send the token with its requests.
  std::string token;
};

// How much the clients may hold of the listener, so that a slow or
// flooding one cannot shut the others out for long or fill the memory.
struct ListenerLimits {
  size_t threads = 4;  // connections served at once
  size_t waitingConnections = 16;  // accepted, waiting for a thread
  // A request must arrive whole within this time, and a connection kept
  // open between requests is closed after it.
  base::Duration clientTimeout = std::chrono::seconds(5);
  size_t maxRequestHeadBytes = 16 * 1024;  // request line and headers
};

class Routes;

// The miner's HTTP listener (CivetWeb, the server Prometheus's own exposer
// uses): Prometheus's scrape at /metrics, the status records at
// /api/summary and /api/history, and the status page at /, on one address
// until the listener goes away. Answers GET and HEAD; 401 without the token
// where one is set, 421 where none is set to a request whose Host header
// does not name the listener (see OwnHost), 404 for other paths, 405 for
// other methods; the library itself answers malformed and oversized
// requests.
class StatusListener {
 public:
  // `address` is "<IPv4>:<port>" or "[<IPv6>]:<port>"; port 0 takes a free
  // one. The error names the address and why it could not be bound.
  static base::Result<std::unique_ptr<StatusListener>> Start(const std::string& address,
                                                             ListenerContent content,
                                                             ListenerLimits limits = {});
  ~StatusListener();
  StatusListener(const StatusListener&) = delete;
  StatusListener& operator=(const StatusListener&) = delete;

  // The port bound: the one asked for, or the one chosen for port 0.
  int Port() const { return port_; }
  // "http://<host>:<port>", an IPv6 host in brackets.
  const std::string& Url() const { return url_; }

 private:
  StatusListener();
  static int HandleRequest(mg_connection* connection, void* listener);

  // Set once before the server's threads are given requests; only read by
  // them until it stops.
  std::unique_ptr<Routes> routes_;
  mg_context* server_ = nullptr;
  int port_ = 0;
  std::string url_;
};

}  // namespace korvane::status
