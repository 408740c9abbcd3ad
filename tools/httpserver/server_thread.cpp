/*
 * Runs an already bound cpp-httplib server's accept loop on a thread of its own. Start binds to a
 * port the system picks, starts the thread, then polls every millisecond for up to ten seconds
 * until the server reports that it is running.
 */
#include "httpserver/server_thread.hpp"

#include <chrono>

#include <fmt/format.h>

namespace korvane::httpserver {
namespace {

constexpr auto kStartLimit = std::chrono::seconds(10);
constexpr auto kStartPoll = std::chrono::milliseconds(1);

}  // namespace

// thread_ is declared after server_ and port_, so both are set before the thread starts listening
// on the socket Start already bound.
ServerThread::ServerThread(httplib::Server& server, int port)
    : server_(server), port_(port), thread_([&server] { server.listen_after_bind(); }) {}

// stop comes first: listen_after_bind returns only once the server is stopped, so a join on its
// own would block.
ServerThread::~ServerThread() {
  server_.stop();
  thread_.join();
}

base::Result<std::unique_ptr<ServerThread>> ServerThread::Start(httplib::Server& server,
                                                                const std::string& host) {
  if (!server.is_valid()) return base::Fail("http server: invalid server (certificate or key?)");
  const int port = server.bind_to_any_port(host);
  if (port <= 0) return base::Fail(fmt::format("http server: cannot bind to {}", host));
  std::unique_ptr<ServerThread> running(new ServerThread(server, port));
  // stop() has no effect until the accept loop runs; waiting for it here
  // makes the destructor's stop() reliable.
  const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > give_up) {
      return base::Fail("http server: did not start in time");
    }
    std::this_thread::sleep_for(kStartPoll);
  }
  return running;
}

}  // namespace korvane::httpserver
