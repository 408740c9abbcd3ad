#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <thread>

#include "base/result.hpp"

namespace korvane::httpserver {

// Serves a cpp-httplib server (plain or TLS) on a thread of its own. The
// caller sets the server's routes first; the server is stopped and the
// thread joined when this object goes away.
class ServerThread {
 public:
  // Binds `server` to `host` on a port the system picks and returns once the
  // server accepts connections.
  static base::Result<std::unique_ptr<ServerThread>> Start(httplib::Server& server,
                                                           const std::string& host = "127.0.0.1");

  ~ServerThread();
  ServerThread(const ServerThread&) = delete;
  ServerThread& operator=(const ServerThread&) = delete;

  int Port() const { return port_; }

 private:
  ServerThread(httplib::Server& server, int port);

  httplib::Server& server_;
  const int port_;
  std::thread thread_;
};

}  // namespace korvane::httpserver
