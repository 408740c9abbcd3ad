#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "devcert/devcert.hpp"
#include "httpserver/server_thread.hpp"
#include "support/temp_dir.hpp"

namespace korvane::testing {

// A cpp-httplib server on 127.0.0.1 for one test: plain HTTP, or HTTPS with a
// certificate from a throwaway authority that only CaFile() trusts. Set the
// routes on Routes(), then Start(); the server stops when the object goes.
// Handlers that block must be released before that.
class TestServer {
 public:
  enum class Scheme { Http, Https };

  explicit TestServer(Scheme scheme = Scheme::Http);

  httplib::Server& Routes() { return *server_; }
  // Throws when the server cannot start.
  void Start();

  int Port() const { return thread_->Port(); }
  // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
  std::string BaseURL() const;
  // The authority's certificate (HTTPS only).
  std::string CaFile() const { return certificates_->ca_certificate.string(); }

 private:
  Scheme scheme_;
  TempDir folder_;
  std::optional<devcert::CertificateFiles> certificates_;
  std::unique_ptr<httplib::Server> server_;
  std::unique_ptr<httpserver::ServerThread> thread_;
};

}  // namespace korvane::testing
