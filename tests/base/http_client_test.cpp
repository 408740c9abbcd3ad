/*
 * Runs HttpClient against local test servers: methods, headers, bodies and statuses; cancellation
 * and deadlines; transport failure wording; response size limits; streaming into a sink;
 * connection reuse and the descriptors it keeps; environment proxies; certificate authorities; and
 * redirects. The fixture starts servers with one shared route set and keeps them in servers_,
 * while Gate holds the /slow handler until TearDown opens it so the servers can stop.
 */
#include "base/http_client.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.hpp"
#include "support/test_server.hpp"

namespace korvane::base {
namespace {

using namespace std::chrono_literals;
using testing::TestServer;

// Holds slow handlers until the test lets them go, so no test waits through
// a real server delay.
class Gate {
 public:
  void Open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    // notify_all wakes every parked /slow handler at once, since several may be waiting.
    changed_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mutex_);
    // Returns once Open has run or after 10 s at most, so a handler cannot block forever; the
    // predicate also guards against spurious wakeups.
    changed_.wait_for(lock, 10s, [this] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// A client on the default options with `change` applied.
template <class Change>
HttpClient ClientWith(Change change) {
  HttpClientOptions options;
  change(options);
  return HttpClient(options);
}

class HttpClientTest : public ::testing::Test {
 protected:
  void TearDown() override {
    // Opening the gate before clearing servers_ lets any handler still parked in Wait finish
    // before its server is destroyed.
    gate_.Open();
    servers_.clear();
  }

  // Answers /echo with the request's method, headers and body; /slow only
  // after the gate opens; /big with `size` bytes.
  void AddRoutes(TestServer& server) {
    auto echo = [](const httplib::Request& req, httplib::Response& res) {
      // The status query parameter picks the reply status, so tests get 4xx and 5xx answers that
      // still carry a body.
      res.status = req.has_param("status") ? std::stoi(req.get_param_value("status")) : 200;
      // Missing headers come back empty, so a GET without body ends in a bare "|".
      res.set_content(req.method + "|" + req.get_header_value("Content-Type") + "|" +
                          req.get_header_value("X-Test") + "|" + req.body,
                      "text/plain");
    };
    server.Routes().Get("/echo", echo);
    server.Routes().Post("/echo", echo);
    server.Routes().Put("/echo", echo);
    server.Routes().Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate_.Wait();
      res.set_content("late", "text/plain");
    });
    server.Routes().Get("/big", [](const httplib::Request& req, httplib::Response& res) {
      const size_t size = std::stoul(req.get_param_value("size"));
      if (req.has_param("chunked")) {
        res.set_chunked_content_provider("text/plain", [size](size_t, httplib::DataSink& sink) {
          // The chunked reply sends four pieces of size/4 bytes, which total size only when size
          // divides by four, as 1024, 4096 and 400000 do.
          const std::string piece(size / 4, 'x');
          for (int i = 0; i < 4; ++i) sink.write(piece.data(), piece.size());
          sink.done();
          return true;
        });
      } else {
        res.set_content(std::string(size, 'x'), "text/plain");
      }
    });
    server.Routes().Get("/port", [](const httplib::Request& req, httplib::Response& res) {
      // The client's source port tells requests on a reused connection apart from requests on new
      // ones.
      res.set_content(std::to_string(req.remote_port), "text/plain");
    });
  }

  // The server runs until TearDown has released the slow handlers.
  TestServer* StartServer(TestServer::Scheme scheme = TestServer::Scheme::Http) {
    // unique_ptr keeps each server at a fixed address while servers_ grows, so returned pointers
    // stay valid until TearDown.
    auto& server = servers_.emplace_back(std::make_unique<TestServer>(scheme));
    AddRoutes(*server);
    server->Start();
    return server.get();
  }

  Gate gate_;
  std::vector<std::unique_ptr<TestServer>> servers_;
};

TEST_F(HttpClientTest, SendsMethodHeadersAndBodyAndGivesAnyStatus) {
  auto server = StartServer();
  HttpClient client({});
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string path;
    int64_t status;
    std::string answer;
  };
  // Statuses 503 and 404 arrive as ordinary responses, not errors, and a 5000-byte body makes the
  // round trip intact.
  const Case cases[] = {
      {"GET", std::nullopt, "/echo", 200, "GET|application/json|yes|"},
      {"POST", R"({"a":1})", "/echo", 200, R"(POST|application/json|yes|{"a":1})"},
      {"PUT", "x", "/echo?status=503", 503, "PUT|application/json|yes|x"},
      {"POST", std::string(5000, 'b'), "/echo?status=404", 404,
       "POST|application/json|yes|" + std::string(5000, 'b')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    HttpRequest request{c.method, server->BaseURL() + c.path,
                        {{"Content-Type", "application/json"}, {"X-Test", "yes"}}, c.body};
    auto response = client.Do(Context::Background(), request);
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status_code, c.status);
    EXPECT_EQ(response->body, c.answer);
  }
}

TEST_F(HttpClientTest, CancellationAndDeadlineEndASlowExchangePromptly) {
  auto server = StartServer();
  HttpClient client({});
  HttpRequest request{"GET", server->BaseURL() + "/slow", {}, std::nullopt};

  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels after 100 ms while Do is blocked on /slow, whose handler waits on the gate.
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(100ms);
    cancel();
  });
  const auto started = Clock::now();
  auto canceled = client.Do(ctx, request);
  canceller.join();
  ASSERT_FALSE(canceled);
  // Cancellation reports kind Canceled with fixed text, not the transport's wording.
  EXPECT_TRUE(canceled.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(canceled.error().Text(), "context canceled");

  // A 100 ms deadline on a fresh context gives its own error text, distinct from cancellation.
  auto [deadline_ctx, release] = Context::WithTimeout(Context::Background(), 100ms);
  auto expired = client.Do(deadline_ctx, request);
  release();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().Text(), "context deadline exceeded");
  // Far below the gate's 10 s: the wait was cut by the contexts, not by the
  // server answering.
  EXPECT_LT(Clock::now() - started, 5s);
}

TEST_F(HttpClientTest, AlreadyCancelledContextSendsNothing) {
  int requests = 0;
  TestServer server;
  server.Routes().Get("/", [&](const httplib::Request&, httplib::Response&) { ++requests; });
  server.Start();
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancelled before Do; the handler counter staying at zero shows no request reached the server.
  cancel();
  auto response = HttpClient({}).Do(ctx, {"GET", server.BaseURL() + "/", {}, std::nullopt});
  ASSERT_FALSE(response);
  EXPECT_TRUE(response.error().Is(ErrorKind::Canceled));
  EXPECT_EQ(requests, 0);
}

TEST_F(HttpClientTest, TransportFailuresNameTimeoutOrConnection) {
  auto server = StartServer();
  // timeout is the client's own limit: its failure names a timeout but is not of kind
  // DeadlineExceeded, which belongs to contexts.
  HttpClient hasty = ClientWith([](auto& o) { o.timeout = 100ms; });
  auto slow = hasty.Do(Context::Background(), {"GET", server->BaseURL() + "/slow", {}, std::nullopt});
  ASSERT_FALSE(slow);
  EXPECT_NE(slow.error().Text().find("timeout"), std::string::npos) << slow.error().Text();
  EXPECT_FALSE(slow.error().Is(ErrorKind::DeadlineExceeded));

  int closed_port = 0;
  {
    // Started only to learn a port and destroyed at the end of the block, so the port has lost its
    // listener when the client connects.
    TestServer closed;
    closed.Start();
    closed_port = closed.Port();
  }
  auto refused = HttpClient({}).Do(
      Context::Background(),
      {"GET", "http://127.0.0.1:" + std::to_string(closed_port) + "/", {}, std::nullopt});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("connection"), std::string::npos) << refused.error().Text();

  // A peer that reads the request and hangs up without answering.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // A zeroed address leaves port 0, so bind takes a free port that getsockname then reads back
  // into address.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  std::thread dropper([listener] {
    const int connection = ::accept(listener, nullptr, nullptr);
    char request[1024];
    // Reads once so the request is taken in before closing; the client then sees the connection
    // end with no response.
    [[maybe_unused]] ssize_t ignored = ::recv(connection, request, sizeof request, 0);
    ::close(connection);
  });
  auto dropped = HttpClient({}).Do(
      Context::Background(),
      {"GET", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/", {}, std::nullopt});
  dropper.join();
  ::close(listener);
  ASSERT_FALSE(dropped);
  EXPECT_NE(dropped.error().Text().find("connection"), std::string::npos) << dropped.error().Text();
}

TEST_F(HttpClientTest, RefusesBodiesOverTheLimitWithAPayload) {
  auto server = StartServer();
  HttpClient client = ClientWith([](auto& o) { o.max_response_bytes = 1024; });
  // A body of exactly 1024 bytes passes and 4096 fails with a ResponseTooLarge payload holding the
  // limit, both with a declared length and with chunked transfer, where the size shows only while
  // reading.
  for (const std::string variant : {"", "&chunked=1"}) {
    SCOPED_TRACE(variant);
    auto at_limit = client.Do(Context::Background(),
                              {"GET", server->BaseURL() + "/big?size=1024" + variant, {}, std::nullopt});
    ASSERT_TRUE(at_limit) << at_limit.error().Text();
    EXPECT_EQ(at_limit->body.size(), 1024u);

    auto over = client.Do(Context::Background(),
                          {"GET", server->BaseURL() + "/big?size=4096" + variant, {}, std::nullopt});
    ASSERT_FALSE(over);
    const auto* payload = over.error().As<ResponseTooLarge>();
    ASSERT_NE(payload, nullptr) << over.error().Text();
    EXPECT_EQ(payload->limit, 1024u);
    // The overflow must not be worded like the timeout or connection failures above.
    EXPECT_EQ(over.error().Text().find("timeout"), std::string::npos);
    EXPECT_EQ(over.error().Text().find("connection"), std::string::npos);
  }
}

TEST_F(HttpClientTest, StreamHandsOverTheBodyAndStopsWhenTheSinkRefuses) {
  auto server = StartServer();
  HttpClient client({});
  const HttpRequest request{"GET", server->BaseURL() + "/big?size=400000&chunked=1", {}, std::nullopt};
  size_t received = 0;
  // The sink returns true to keep reading; received sums the pieces, which must reach the full
  // 400000 bytes.
  auto status = client.Stream(Context::Background(), request, [&](std::span<const uint8_t> piece) {
    received += piece.size();
    return true;
  });
  ASSERT_TRUE(status) << status.error().Text();
  EXPECT_EQ(*status, 200);
  EXPECT_EQ(received, 400000u);

  // A sink returning false stops the transfer with an error, and an exception thrown from the sink
  // also ends as an error value instead of leaving Stream.
  auto refused = client.Stream(Context::Background(), request,
                               [](std::span<const uint8_t>) { return false; });
  EXPECT_FALSE(refused);
  auto thrown = client.Stream(Context::Background(), request, [](std::span<const uint8_t>) -> bool {
    throw std::runtime_error("disk full");
  });
  EXPECT_FALSE(thrown);
}

TEST_F(HttpClientTest, ConnectionReuseFollowsTheOption) {
  auto server = StartServer();
  for (const bool reuse : {true, false}) {
    SCOPED_TRACE(reuse);
    HttpClient client = ClientWith([&](auto& o) { o.reuse_connections = reuse; });
    std::set<std::string> client_ports;
    for (int i = 0; i < 3; ++i) {
      auto response = client.Do(Context::Background(), {"GET", server->BaseURL() + "/port", {}, std::nullopt});
      ASSERT_TRUE(response) << response.error().Text();
      client_ports.insert(response->body);
    }
    // With reuse all three requests share one source port; without it each opens a new connection
    // on a new port.
    EXPECT_EQ(client_ports.size(), reuse ? 1u : 3u);
  }
}

// The Unix sockets this process holds: the socket pairs libcurl's transfer
// handles keep (the test's servers use TCP alone).
size_t UnixSocketsHeld() {
  std::set<std::string> unix_inodes;
  std::istringstream table(testing::ReadFile("/proc/self/net/unix"));
  std::string line;
  // The first line of /proc/self/net/unix is a header, skipped here; the seventh column of each
  // later line is the socket inode.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, refs, protocol, flags, type, state, inode;
    fields >> slot >> refs >> protocol >> flags >> type >> state >> inode;
    unix_inodes.insert(inode);
  }
  size_t held = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    // A socket descriptor's link reads "socket:[inode]"; substr drops the 8-character "socket:["
    // and the closing bracket to get the inode to look up.
    if (!error && target.starts_with("socket:[") && unix_inodes.contains(target.substr(8, target.size() - 9))) {
      ++held;
    }
  }
  return held;
}

// What a client keeps between requests after a burst of them at once: none
// of its transfer handles when it reuses no connection (the pool's client),
// a bounded few with their connections otherwise.
TEST_F(HttpClientTest, DescriptorsKeptBetweenRequestsAreBounded) {
  auto server = StartServer();
  for (const bool reuse : {false, true}) {
    SCOPED_TRACE(reuse);
    // Counted before the client exists so sockets already held by the servers or earlier work are
    // subtracted.
    const size_t before = UnixSocketsHeld();
    {
      HttpClient client = ClientWith([&](auto& o) { o.reuse_connections = reuse; });
      for (int round = 0; round < 3; ++round) {
        std::vector<std::thread> burst;
        // Eight requests at once in each of three rounds, so several transfers run at the same
        // moment.
        for (int i = 0; i < 8; ++i) {
          burst.emplace_back([&] {
            EXPECT_TRUE(client.Do(Context::Background(), {"GET", server->BaseURL() + "/port", {}, std::nullopt}));
          });
        }
        for (auto& request : burst) request.join();
      }
      const size_t kept = UnixSocketsHeld() - before;
      if (reuse) {
        EXPECT_LE(kept, 8u);  // four idle handles' socket pairs at most
      } else {
        EXPECT_EQ(kept, 0u);
      }
    }
    // Once the client is destroyed at the end of the block, the count must return to where it
    // started.
    EXPECT_EQ(UnixSocketsHeld(), before);
  }
}

TEST_F(HttpClientTest, EnvironmentProxyIsUsedOnlyWhenAllowed) {
  auto target = StartServer();
  std::vector<std::string> proxied;
  std::mutex proxied_mutex;
  TestServer proxy;
  // ".*" catches every path; through a plain HTTP proxy the request line carries the absolute URL,
  // which is why the recorded path is the target's full URL.
  proxy.Routes().Get(".*", [&](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(proxied_mutex);
    proxied.push_back(req.path);
    res.set_content("from proxy", "text/plain");
  });
  proxy.Start();
  ::setenv("http_proxy", proxy.BaseURL().c_str(), 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");

  const HttpRequest request{"GET", target->BaseURL() + "/port", {}, std::nullopt};
  auto direct = ClientWith([](auto& o) { o.use_environment_proxy = false; }).Do(Context::Background(), request);
  auto via_proxy = HttpClient({}).Do(Context::Background(), request);
  ::unsetenv("http_proxy");

  ASSERT_TRUE(direct) << direct.error().Text();
  ASSERT_TRUE(via_proxy) << via_proxy.error().Text();
  EXPECT_NE(direct->body, "from proxy");
  EXPECT_EQ(via_proxy->body, "from proxy");
  std::lock_guard lock(proxied_mutex);
  // Exactly one request reached the proxy: the one from the client that allows the environment
  // proxy.
  ASSERT_EQ(proxied.size(), 1u);
  EXPECT_EQ(proxied[0], target->BaseURL() + "/port");
}

TEST_F(HttpClientTest, HttpsVerifiesAgainstTheExtraAuthority) {
  auto server = StartServer(TestServer::Scheme::Https);
  TestServer other(TestServer::Scheme::Https);
  const HttpRequest request{"GET", server->BaseURL() + "/echo", {}, std::nullopt};

  // Verification succeeds when the client is given the server's own authority as ca_file.
  auto trusted = ClientWith([&](auto& o) { o.ca_file = server->CaFile(); }).Do(Context::Background(), request);
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(trusted->status_code, 200);

  // An empty ca_file and an unrelated authority both fail verification against this server.
  for (const std::string& ca_file : {std::string(), other.CaFile()}) {
    SCOPED_TRACE(ca_file);
    auto untrusted = ClientWith([&](auto& o) { o.ca_file = ca_file; }).Do(Context::Background(), request);
    EXPECT_FALSE(untrusted);
  }
}

TEST_F(HttpClientTest, RedirectsAreFollowedToHttpsOnly) {
  auto server = StartServer(TestServer::Scheme::Https);
  auto plain = StartServer();
  // Routes are fixed once a server runs, so the redirect targets live on a
  // second pair of servers.
  TestServer redirector(TestServer::Scheme::Https);
  redirector.Routes().Get("/to-https", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(server->BaseURL() + "/big?size=10");
  });
  redirector.Routes().Get("/to-http", [&](const httplib::Request&, httplib::Response& res) {
    res.set_redirect(plain->BaseURL() + "/big?size=10");
  });
  redirector.Start();

  // Both authorities in one bundle.
  testing::TempDir folder;
  // One bundle holding both authorities lets a single client verify the redirector and the target.
  const auto bundle = folder.WriteFile(
      "bundle.pem", testing::ReadFile(server->CaFile()) + testing::ReadFile(redirector.CaFile()));
  HttpClient client = ClientWith([&](auto& o) {
    o.ca_file = bundle.string();
    o.max_redirects = 10;
  });
  std::string body;
  auto sink = [&](std::span<const uint8_t> piece) {
    body.append(piece.begin(), piece.end());
    return true;
  };
  // Stream follows the HTTPS redirect and delivers the ten-byte body from the target.
  auto followed = client.Stream(Context::Background(),
                                {"GET", redirector.BaseURL() + "/to-https", {}, std::nullopt}, sink);
  ASSERT_TRUE(followed) << followed.error().Text();
  EXPECT_EQ(*followed, 200);
  EXPECT_EQ(body, "xxxxxxxxxx");

  body.clear();
  auto downgraded = client.Stream(Context::Background(),
                                  {"GET", redirector.BaseURL() + "/to-http", {}, std::nullopt}, sink);
  // A redirect to plain HTTP is refused and no bytes reach the sink, so nothing from the
  // downgraded target is delivered.
  EXPECT_FALSE(downgraded);
  EXPECT_EQ(body, "");
}

}  // namespace
}  // namespace korvane::base
