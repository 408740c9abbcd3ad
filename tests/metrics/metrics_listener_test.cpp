/*
 * Tests the HTTP listener over MinerMetrics from outside. A scrape over loopback must carry the
 * counted series and pass promtool's metrics check with no remarks. A failed bind must come back
 * as an error whose text names the call and the system's reason. HeldPort keeps a loopback port
 * bound and listening, so a second bind to it fails.
 */
#include "metrics/metrics_listener.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "metrics/miner_metrics.hpp"
#include "support/program_run.hpp"
#include "support/temp_dir.hpp"

namespace korvane::metrics {
namespace {

using ::testing::HasSubstr;

// A socket listening on a free loopback port, as another program would hold it.
struct HeldPort {
  HeldPort() : socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    // Port 0 lets the kernel pick a free port, and getsockname then reads back the one it chose.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    // Listening, not just binding, holds the port the way a running server would. Any failing step
    // throws, so the test fails while setting up instead of going on with a wrong port.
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

TEST(MetricsListenerTest, ServesAScrapeThatPromtoolAccepts) {
  auto metrics = std::make_shared<MinerMetrics>();
  metrics->CountSolverRun(RunOutcome::Failed);
  // Port 0 asks for any free port, so Port() must report the one actually bound.
  auto listener = MetricsListener::Start("127.0.0.1:0", metrics);
  ASSERT_TRUE(listener.has_value()) << listener.error().Text();
  ASSERT_GT((*listener)->Port(), 0);
  EXPECT_EQ((*listener)->Url(), fmt::format("http://127.0.0.1:{}/metrics", (*listener)->Port()));

  httplib::Client client("127.0.0.1", (*listener)->Port());
  auto response = client.Get("/metrics");
  ASSERT_TRUE(response) << httplib::to_string(response.error());
  EXPECT_EQ(response->status, 200);
  EXPECT_THAT(response->body, HasSubstr("korvane_solver_runs_total{outcome=\"failed\"} 1\n"));

  testing::TempDir dir;
  const auto scrape = dir.WriteFile("scrape.txt", response->body);
  // The shell redirects the saved scrape into promtool's standard input. KORVANE_PROMTOOL is the
  // program path the build defines.
  const auto check = testing::RunProgram(
      "/bin/sh", {"-c", std::string(KORVANE_PROMTOOL) + " check metrics < " + scrape.string()},
      testing::EnvironmentWith({}));
  EXPECT_EQ(check.exit_code, 0) << check.output << check.errors;
  EXPECT_EQ(check.output + check.errors, "") << "promtool has remarks";
}

TEST(MetricsListenerTest, AnAddressThatCannotBeBoundGivesTheReason) {
  HeldPort held;
  const std::pair<std::string, std::string> cases[] = {
      {"127.0.0.1:" + std::to_string(held.port), "bind: Address already in use"},
      {"192.0.2.1:9464", "bind: Cannot assign requested address"},
  };
  for (const auto& [address, reason] : cases) {
    auto listener = MetricsListener::Start(address, std::make_shared<MinerMetrics>());
    ASSERT_FALSE(listener.has_value()) << address;
    EXPECT_EQ(listener.error().Text(), reason) << address;
  }
}

}  // namespace
}  // namespace korvane::metrics
