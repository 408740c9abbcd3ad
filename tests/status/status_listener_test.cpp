#include "status/status_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "metrics/miner_metrics.hpp"
#include "support/eventually.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::status {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;

// Only the exact form "Bearer " + kToken is admitted, with any case and spacing of the scheme
// name.
const std::string kToken = "k0rvane-status-token-0123456789abcdef";

base::UniqueFd LoopbackSocket() { return base::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)); }

// Port 0 lets bind pick a free port. Address and port are stored in network byte order.
sockaddr_in LoopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A socket listening on a free loopback port, as another program would hold it.
struct HeldPort {
  // After binding port 0, getsockname reads back the port the kernel chose. listen keeps that port
  // occupied, so a listener asked for it fails with "Address already in use". A constructor cannot
  // return an error, so failure throws.
  HeldPort() : socket(LoopbackSocket()) {
    sockaddr_in address = LoopbackAddress(0);
    socklen_t size = sizeof(address);
    if (::bind(socket.Get(), reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(socket.Get(), 1) != 0 ||
        ::getsockname(socket.Get(), reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("cannot hold a loopback port");
    }
    port = ntohs(address.sin_port);
  }
  base::UniqueFd socket;
  int port = 0;
};

// A client that connects and then sends what the test says, byte for byte.
base::UniqueFd Connect(int port) {
  base::UniqueFd socket = LoopbackSocket();
  const sockaddr_in address = LoopbackAddress(port);
  if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0) {
    throw std::runtime_error("cannot connect");
  }
  return socket;
}

// The loop sends again because send may take only part of the request. MSG_NOSIGNAL turns a peer
// that has closed into an error return instead of a SIGPIPE that would end the test process.
void SendAll(int socket, const std::string& request) {
  size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(socket, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the listener may close before it has read everything
    sent += static_cast<size_t>(n);
  }
}

// Sends `request` on a fresh connection and gives the first line of the
// answer ("" when the listener closes without one).
std::string StatusLineFor(int port, const std::string& request) {
  base::UniqueFd socket = Connect(port);
  SendAll(socket.Get(), request);
  std::string answer;
  char buffer[512];
  // Reading stops at the first CRLF rather than at end of stream, because the listener may keep
  // the connection open and a further recv would block.
  while (answer.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(socket.Get(), buffer, sizeof(buffer), 0);
    if (n <= 0) break;
    answer.append(buffer, static_cast<size_t>(n));
  }
  // With no CRLF at all, find gives npos and the whole answer, possibly "", is returned.
  return answer.substr(0, answer.find("\r\n"));
}

// Sends `request`, which asks for the connection to be closed, on a fresh
// connection and gives the whole answer.
std::string AnswerFor(int port, const std::string& request) {
  base::UniqueFd socket = Connect(port);
  SendAll(socket.Get(), request);
  std::string answer;
  char buffer[4096];
  // This reads until the listener closes (recv gives 0) or fails. It returns only because the
  // request asks for Connection: close.
  for (ssize_t n; (n = ::recv(socket.Get(), buffer, sizeof(buffer), 0)) > 0;) {
    answer.append(buffer, static_cast<size_t>(n));
  }
  return answer;
}

class StatusListenerTest : public ::testing::Test {
 protected:
  // Port 0 gives each listener a free port. The error text is thrown so a failed start shows its
  // reason in the test output.
  std::unique_ptr<StatusListener> Start(const std::string& token, ListenerLimits limits = {}) {
    auto listener = StatusListener::Start("127.0.0.1:0",
                                          {.metrics = metrics_, .board = board_, .token = token}, limits);
    if (!listener) throw std::runtime_error(listener.error().Text());
    return std::move(*listener);
  }

  std::shared_ptr<metrics::MinerMetrics> metrics_ = std::make_shared<metrics::MinerMetrics>();
  // An hour-long interval means the board's sampling plays no part in these tests.
  std::shared_ptr<StatusBoard> board_ =
      std::make_shared<StatusBoard>(MinerFacts{.minerName = "rig", .workerName = "w", .version = "1"}, 1h);
};

TEST_F(StatusListenerTest, ServesAScrapeThatPromtoolAccepts) {
  // One failed run is counted so the scrape holds a line with a known value.
  metrics_->CountSolverRun(metrics::RunOutcome::Failed);
  auto listener = Start("");
  ASSERT_GT(listener->Port(), 0);
  EXPECT_EQ(listener->Url(), fmt::format("http://127.0.0.1:{}", listener->Port()));

  httplib::Client client("127.0.0.1", listener->Port());
  auto response = client.Get("/metrics");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_THAT(response->get_header_value("Content-Type"), HasSubstr("text/plain; version=0.0.4"));
  EXPECT_THAT(response->body, HasSubstr("korvane_solver_runs_total{outcome=\"failed\"} 1\n"));

  testing::TempDir dir;
  const auto scrape = dir.WriteFile("scrape.txt", response->body);
  // KORVANE_PROMTOOL is a build-time path. The scrape file is fed to promtool on stdin, and any
  // output at all, even a warning, fails the test.
  const auto check = testing::RunProgram(
      "/bin/sh", {"-c", std::string(KORVANE_PROMTOOL) + " check metrics < " + scrape.string()},
      testing::EnvironmentWith({}));
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  EXPECT_EQ(check.output + check.errors, "") << "promtool has remarks";
}

TEST_F(StatusListenerTest, ATokenGuardsEveryFigure) {
  auto listener = Start(kToken);
  httplib::Client client("127.0.0.1", listener->Port());
  struct Case {
    std::string path;
    std::string authorization;  // empty: none sent
    int status;
  };
  // With a token set, every path answers 401 without it, even an unknown one, so a caller without
  // the token cannot learn which paths exist. The scheme name matches in any case and with extra
  // spaces. A valid token on an unknown path gives 404. The page's own files answer without a
  // token.
  const Case cases[] = {
      {"/metrics", "", 401},
      {"/api/summary", "", 401},
      {"/api/history", "", 401},
      {"/nowhere", "", 401},  // no token, no telling which paths exist
      {"/metrics", "Bearer " + kToken.substr(0, kToken.size() - 1), 401},
      {"/metrics", "Bearer " + kToken + "x", 401},
      {"/metrics", "Basic " + kToken, 401},
      {"/metrics", "Bearer", 401},
      {"/metrics", kToken, 401},
      {"/metrics", "Bearer " + kToken, 200},
      {"/api/summary", "bearer  " + kToken, 200},
      {"/api/history", "BEARER " + kToken, 200},
      {"/nowhere", "Bearer " + kToken, 404},
      // The page's own files hold no figures: a browser loads them first.
      {"/", "", 200},
      {"/status.js", "", 200},
      {"/status.css", "", 200},
  };
  for (const auto& c : cases) {
    httplib::Headers headers;
    if (!c.authorization.empty()) headers.emplace("Authorization", c.authorization);
    auto response = client.Get(c.path.c_str(), headers);
    ASSERT_TRUE(response) << c.path;
    EXPECT_EQ(response->status, c.status) << c.path << " with " << c.authorization;
    if (response->status == 401) {
      // Each refusal names the Bearer scheme and has an empty body.
      EXPECT_EQ(response->get_header_value("WWW-Authenticate"), "Bearer");
      EXPECT_EQ(response->body, "") << "a refusal tells nothing";
    }
  }
}

TEST_F(StatusListenerTest, WithoutATokenEveryPathIsOpen) {
  auto listener = Start("");
  httplib::Client client("127.0.0.1", listener->Port());
  for (const char* path : {"/metrics", "/api/summary", "/api/history", "/"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    EXPECT_EQ(response->status, 200) << path;
  }
  const auto summary = nlohmann::json::parse(client.Get("/api/summary")->body);
  EXPECT_EQ(summary["miner"]["name"], "rig");
  // The content type is compared whole: exactly application/json, with no charset.
  EXPECT_EQ(client.Get("/api/summary")->get_header_value("Content-Type"), "application/json");
}

// A web page the rig's owner opens may have its own name resolve to this
// machine (DNS rebinding) and then read the listener as its own origin; the
// browser still sends that name as Host. Without a token, only requests
// naming the listener itself are answered; with one, the token decides.
TEST_F(StatusListenerTest, WithoutATokenOnlyRequestsNamingTheListenerAreAnswered) {
  auto open = Start("");
  auto guarded = Start(kToken);
  const int port = open->Port();
  struct Case {
    std::string host;  // empty: no Host header
    std::string status;
  };
  // The Host port must match exactly, localhost matches in any case, and a host without a port is
  // refused because the listener is not on 80. A missing Host is refused too. The refusal is 421.
  const Case cases[] = {
      {fmt::format("127.0.0.1:{}", port), "200"},
      {fmt::format("localhost:{}", port), "200"},
      {fmt::format("LocalHost:{}", port), "200"},
      {fmt::format("rebound.example:{}", port), "421"},
      {fmt::format("127.0.0.1.rebound.example:{}", port), "421"},
      {fmt::format("127.0.0.1:{}", port + 1), "421"},
      {fmt::format("127.0.0.2:{}", port), "421"},
      {fmt::format("localhost:{}0", port), "421"},
      {"127.0.0.1", "421"},
      {"localhost", "421"},
      {"", "421"},
  };
  for (const auto& c : cases) {
    const std::string hostLine = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
    for (const char* path : {"/api/summary", "/metrics", "/", "/nowhere"}) {
      const std::string answer =
          AnswerFor(port, fmt::format("GET {} HTTP/1.1\r\n{}Connection: close\r\n\r\n", path, hostLine));
      // With a good host an unknown path is 404. With a bad host 421 comes first, whatever the
      // path.
      const std::string expected = c.status == "200" && std::string(path) == "/nowhere" ? "404" : c.status;
      // "HTTP/1.1 " is nine characters, so the status code is the three characters from offset 9.
      EXPECT_EQ(answer.substr(9, 3), expected) << c.host << " " << path;
      if (c.status == "421") {
        EXPECT_THAT(answer, HasSubstr("\r\nContent-Length: 0\r\n")) << c.host << " " << path;
        EXPECT_TRUE(answer.ends_with("\r\n\r\n")) << "a refusal has no body: " << answer;
      }
    }
  }
  // On the guarded listener a rebound host is answered with the token (200) and refused without it
  // (401). The token decides, not the Host name.
  const std::string rebound = fmt::format("Host: rebound.example:{}\r\n", guarded->Port());
  EXPECT_EQ(AnswerFor(guarded->Port(), "GET /api/summary HTTP/1.1\r\n" + rebound +
                                           "Authorization: Bearer " + kToken + "\r\nConnection: close\r\n\r\n")
                .substr(9, 3),
            "200");
  EXPECT_EQ(AnswerFor(guarded->Port(), "GET /api/summary HTTP/1.1\r\n" + rebound + "Connection: close\r\n\r\n")
                .substr(9, 3),
            "401");
}

TEST_F(StatusListenerTest, BadRequestsGetTheirStandardAnswers) {
  auto listener = Start("");
  const int port = listener->Port();
  const std::string host = fmt::format("Host: 127.0.0.1:{}\r\n", port);
  // Each of the 2000 headers is about 30 bytes, some 60 KB in all, which is far beyond the head
  // bound.
  const std::string bigBody(64 * 1024, 'x');
  std::string manyHeaders;
  for (int i = 0; i < 2000; ++i) manyHeaders += fmt::format("X-{}: {}\r\n", i, std::string(20, 'a'));
  // Methods other than GET and HEAD get 405, even with a large body. Paths are not normalised, so
  // a trailing slash or ".." gives 404. A request target, a single header line or the whole head
  // over the bound gives 400, as does an unknown method name, rather than 405.
  const std::pair<std::string, std::string> cases[] = {
      {"POST /api/summary HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", "405"},
      {"DELETE / HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"OPTIONS /metrics HTTP/1.1\r\n" + host + "\r\n", "405"},
      {"GET /api/summary/ HTTP/1.1\r\n" + host + "\r\n", "404"},
      {"GET /../etc/passwd HTTP/1.1\r\n" + host + "\r\n", "404"},
      {"GET /metrics/../api/summary HTTP/1.1\r\n" + host + "\r\n", "404"},
      // Refused before the body is read: it never sits in memory.
      {"POST /api/summary HTTP/1.1\r\n" + host + "Content-Length: 65536\r\n\r\n" + bigBody, "405"},
      // Request heads beyond the bound are refused, not gathered.
      {"GET /" + std::string(16 * 1024, 'a') + " HTTP/1.1\r\n" + host + "\r\n", "400"},
      {"GET / HTTP/1.1\r\nX-Long: " + std::string(16 * 1024, 'a') + "\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\n" + manyHeaders + "\r\n", "400"},
      {"BREW /pot HTTP/1.1\r\n" + host + "\r\n", "400"},
  };
  for (const auto& [request, expected] : cases) {
    // StatusLineFor reads only up to the status line, and SendAll gives up quietly, because the
    // listener may answer and close before it has read the whole request.
    const std::string line = StatusLineFor(port, request);
    EXPECT_TRUE(line.starts_with("HTTP/1.")) << line;
    EXPECT_EQ(line.substr(9, 3), expected) << request.substr(0, 60);
  }
  httplib::Client client("127.0.0.1", port);
  auto post = client.Post("/metrics", "", "text/plain");
  ASSERT_TRUE(post);
  // The 405 answer lists the methods that are served.
  EXPECT_EQ(post->get_header_value("Allow"), "GET, HEAD");
  auto head = client.Head("/api/summary");
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  // HEAD answers 200 like GET but without a body.
  EXPECT_EQ(head->body, "");
}

TEST_F(StatusListenerTest, ThePageNeedsNothingFromElsewhereAndCannotBeFramed) {
  auto listener = Start("");
  httplib::Client client("127.0.0.1", listener->Port());
  for (const char* path : {"/", "/status.js", "/status.css"}) {
    auto response = client.Get(path);
    ASSERT_TRUE(response) << path;
    // If the first "//" is also the first "// ", it starts a comment, not a protocol-relative
    // address. When neither occurs, both finds give npos.
    EXPECT_EQ(response->body.find("//"), response->body.find("// "))  // comments only
        << path << " names another host";
    EXPECT_EQ(response->body.find("http:"), std::string::npos) << path;
    EXPECT_EQ(response->body.find("https:"), std::string::npos) << path;
    // The Content-Security-Policy must forbid loading from anywhere by default, allow scripts only
    // from the listener itself, and forbid framing.
    EXPECT_THAT(response->get_header_value("Content-Security-Policy"),
                HasSubstr("default-src 'none'; script-src 'self'"));
    EXPECT_THAT(response->get_header_value("Content-Security-Policy"), HasSubstr("frame-ancestors 'none'"));
    EXPECT_EQ(response->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(response->get_header_value("Cache-Control"), "no-store");
  }
}

TEST_F(StatusListenerTest, IdleAndFloodingClientsDoNotShutOthersOut) {
  ListenerLimits limits;
  limits.threads = 2;
  // Two worker threads and a queue of two give room for only four connections at a time. A 1 s
  // timeout is meant to free the workers from silent clients.
  limits.waitingConnections = 2;
  limits.clientTimeout = 1s;
  auto listener = Start("", limits);
  // More silent connections than the listener serves and queues together.
  std::vector<base::UniqueFd> idle;
  // Twelve silent connections are more than the workers and the queue together can hold.
  for (int i = 0; i < 12; ++i) idle.push_back(Connect(listener->Port()));

  httplib::Client client("127.0.0.1", listener->Port());
  // The client waits up to 30 s, which gives the listener's 1 s timeouts time to close idle
  // connections and serve this request.
  client.set_connection_timeout(30s);
  client.set_read_timeout(30s);
  auto response = client.Get("/api/summary");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  // The silent ones were closed, not served forever.
  char byte;
  // recv returning 0 means the listener closed this silent connection in an orderly way.
  EXPECT_EQ(::recv(idle.front().Get(), &byte, 1, 0), 0);
}

TEST_F(StatusListenerTest, ListensOnIPv6LoopbackOrSaysWhyNot) {
  // A build without IPv6 support must refuse with this exact message, and the test then ends
  // there.
  auto listener = StatusListener::Start("[::1]:0", {.metrics = metrics_, .board = board_, .token = ""});
  if (!listener) {
    EXPECT_EQ(listener.error().Text(),
              "this build's HTTP server (CivetWeb) has no IPv6 support: use an IPv4 address");
    return;
  }
  EXPECT_EQ((*listener)->Url(), fmt::format("http://[::1]:{}", (*listener)->Port()));
  base::UniqueFd socket(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  address.sin6_port = htons(static_cast<uint16_t>((*listener)->Port()));
  ASSERT_EQ(::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::string request =
      fmt::format("GET /api/summary HTTP/1.0\r\nHost: [::1]:{}\r\n\r\n", (*listener)->Port());
  ASSERT_EQ(::send(socket.Get(), request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  // MSG_WAITALL waits for all 12 bytes of the status line. The answer is HTTP/1.1 even though the
  // request is HTTP/1.0.
  char answer[12] = {};
  ASSERT_EQ(::recv(socket.Get(), answer, sizeof(answer), MSG_WAITALL), 12);
  EXPECT_EQ(std::string(answer, 12), "HTTP/1.1 200");
}

TEST_F(StatusListenerTest, AnAddressThatCannotBeBoundGivesTheReason) {
  HeldPort held;
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + std::to_string(held.port), "bind: Address already in use"},
      {"192.0.2.1:9464", "bind: Cannot assign requested address"},
      {"localhost:9464", "localhost:9464 is not <IPv4 address>:<port> or [<IPv6 address>]:<port>"},
  };
  for (const auto& [address, reason] : cases) {
    auto listener = StatusListener::Start(address, {.metrics = metrics_, .board = board_, .token = ""});
    ASSERT_FALSE(listener.has_value()) << address;
    EXPECT_EQ(listener.error().Text(), reason) << address;
  }
}

}  // namespace
}  // namespace korvane::status
