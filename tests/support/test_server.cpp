/*
 * Builds the plain or TLS cpp-httplib server that TestServer wraps and runs it on a server thread.
 * For HTTPS, the certificate files are first generated into the object's own temporary folder.
 * BaseURL combines the scheme with the port the running thread reports.
 */
#include "support/test_server.hpp"

#include <stdexcept>

#include <fmt/format.h>

#include "base/signals.hpp"

namespace korvane::testing {

TestServer::TestServer(Scheme scheme) : scheme_(scheme) {
  // A client that goes away mid-answer must not end the test program.
  base::IgnoreSigpipe();
  if (scheme_ == Scheme::Http) {
    server_ = std::make_unique<httplib::Server>();
    return;
  }
  // folder_ is declared before certificates_ and server_, so it already exists here. Members are
  // destroyed in reverse order, so the folder also outlives the server that reads these files.
  auto files = devcert::MakeLocalCertificates(folder_.Path());
  if (!files) throw std::runtime_error(files.error().Text());
  certificates_ = *files;
  server_ = std::make_unique<httplib::SSLServer>(files->server_certificate.c_str(),
                                                 files->server_key.c_str());
}

void TestServer::Start() {
  // Call Start only after the routes are set on Routes(). Port() and BaseURL() dereference
  // thread_, so they are usable only after Start succeeds.
  auto running = httpserver::ServerThread::Start(*server_);
  if (!running) throw std::runtime_error(running.error().Text());
  thread_ = std::move(*running);
}

std::string TestServer::BaseURL() const {
  return fmt::format("{}://127.0.0.1:{}", scheme_ == Scheme::Http ? "http" : "https", Port());
}

}  // namespace korvane::testing
