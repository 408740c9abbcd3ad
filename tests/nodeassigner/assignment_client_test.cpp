/*
 * Exercises the assignment client in two layers: the pure helpers buildPoolContext and
 * processAssignmentResponse, called directly with hand-built responses, and AssignmentClient
 * itself, run against a FakeAssignmentService that records each request it receives and answers
 * with a scripted reply. The client tests follow the whole path from WorkerData through an HTTP
 * POST, body decoding and the helper's rules to the error text a caller sees. Transport cases
 * cover a dropped connection, a stopped server, a deadline, TLS trust and context cancellation.
 * Each fake service is built inside its own test, so tests share no state.
 */
#include "nodeassigner/assignment_client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "fake_assignment_service.hpp"
#include "support/log_capture.hpp"

namespace korvane::nodeassigner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testing::FakeAssignmentService;

// Five seconds is far above what the local fake needs, so only the test that passes its own 200 ms
// limit exercises the deadline.
constexpr int64_t kTimeoutMS = 5000;

// Identity fields are fixed and the pool choices are optional. An empty pool field is left out of
// the encoded body, as the POST test's expected body shows for the empty name.
WorkerData Worker(std::string poolID = "", std::string poolName = "") {
  return {.PK = "7Xq1pk", .Worker = "rig-1", .Miner = "alice", .PoolID = std::move(poolID),
          .PoolName = std::move(poolName)};
}

// A non-empty PoolName is used even when PoolID is also set. Only when both are empty does the
// context fall back to the default-pool phrase.
TEST(BuildPoolContextTest, NameWinsOverIdentifier) {
  EXPECT_EQ(buildPoolContext(Worker("", "north")), " for pool 'north'");
  EXPECT_EQ(buildPoolContext(Worker("7", "")), " for pool_id '7'");
  EXPECT_EQ(buildPoolContext(Worker("7", "north")), " for pool 'north'");
  EXPECT_EQ(buildPoolContext(Worker()), " (using default pool)");
}

// The cases trace the rule order. An exact, case-sensitive "ok" with a non-empty endpoint succeeds
// even beside an error and a message. Otherwise an error plus a message is a rejection, collapsed
// to one word when the two are equal. Status "error" with only a message is a server error, and
// anything else is an unexpected format.
TEST(ProcessAssignmentResponseTest, RulesApplyInOrder) {
  struct Case {
    const char* name;
    AssignmentResponse response;
    std::string error;  // empty for success
  };
  const NodeInfo node{.Endpoint = "https://n1", .PoolID = "", .PoolName = ""};
  // A node object whose endpoint is empty counts as no assignment even under status "ok", so a
  // refusal beside it still wins.
  const NodeInfo noEndpoint{.Endpoint = "", .PoolID = "7", .PoolName = ""};
  const Case cases[] = {
      {"ok with endpoint", {.Status = "ok", .Node = node, .Error = "", .Message = ""}, ""},
      {"ok wins over error and message",
       {.Status = "ok", .Node = node, .Error = "banned", .Message = "no"}, ""},
      {"status is case-sensitive",
       {.Status = "OK", .Node = node, .Error = "", .Message = ""},
       "unexpected response format: missing or invalid node assignment"},
      {"different error and message",
       {.Status = "error", .Node = {}, .Error = "banned", .Message = "worker is banned"},
       "assignment rejected: banned: worker is banned"},
      {"equal error and message",
       {.Status = "", .Node = {}, .Error = "full", .Message = "full"},
       "assignment rejected: full"},
      {"refusal beside an empty endpoint",
       {.Status = "ok", .Node = noEndpoint, .Error = "e", .Message = "m"},
       "assignment rejected: e: m"},
      {"server error", {.Status = "error", .Node = {}, .Error = "", .Message = "db down"},
       "server error: db down"},
      {"error without message",
       {.Status = "error", .Node = {}, .Error = "banned", .Message = ""},
       "unexpected response format: missing or invalid node assignment"},
      {"status error without message", {.Status = "error", .Node = {}, .Error = "", .Message = ""},
       "unexpected response format: missing or invalid node assignment"},
      {"ok without node", {.Status = "ok", .Node = {}, .Error = "", .Message = "m"},
       "unexpected response format: missing or invalid node assignment"},
      {"ok with empty endpoint", {.Status = "ok", .Node = noEndpoint, .Error = "", .Message = ""},
       "unexpected response format: missing or invalid node assignment"},
  };
  for (const auto& c : cases) {
    // The context argument never appears in the returned error text, which is why one fixed
    // context serves every case.
    auto result = processAssignmentResponse(c.response, " (using default pool)");
    if (c.error.empty()) {
      ASSERT_TRUE(result.has_value()) << c.name << ": " << result.error().Text();
      EXPECT_EQ(result->Node->Endpoint, "https://n1") << c.name;
    } else {
      ASSERT_FALSE(result.has_value()) << c.name;
      EXPECT_EQ(result.error().Text(), c.error) << c.name;
    }
  }
}

// Each outcome logs once. A success names the endpoint with the pool name, or with the pool_id
// when the name is empty. Rejections and server errors are warnings that carry the context, and an
// unexpected response is logged at error level with the whole response printed.
TEST(ProcessAssignmentResponseTest, LogsEachOutcome) {
  testing::LogCapture logs;
  const NodeInfo both{.Endpoint = "https://n1", .PoolID = "7", .PoolName = "north"};
  const NodeInfo idOnly{.Endpoint = "https://n2", .PoolID = "7", .PoolName = ""};
  (void)processAssignmentResponse({.Status = "ok", .Node = both, .Error = "", .Message = ""}, "");
  (void)processAssignmentResponse({.Status = "ok", .Node = idOnly, .Error = "", .Message = ""}, "");
  (void)processAssignmentResponse({.Status = "", .Node = {}, .Error = "e", .Message = "m"},
                                  " for pool 'north'");
  (void)processAssignmentResponse({.Status = "error", .Node = {}, .Error = "", .Message = "down"},
                                  " for pool_id '7'");
  (void)processAssignmentResponse({.Status = "ok", .Node = {}, .Error = "", .Message = ""},
                                  " (using default pool)");

  // The node with both name and id logs only the name, matching the precedence in
  // buildPoolContext.
  EXPECT_EQ(logs.WithMessage("✅ Assignment successful: https://n1 (pool: north)").size(), 1u);
  EXPECT_EQ(logs.WithMessage("✅ Assignment successful: https://n2 (pool_id: 7)").size(), 1u);
  EXPECT_EQ(logs.WithMessage("⚠️ Assignment failed for pool 'north': e: m").at(0)["level"],
            "warning");
  EXPECT_EQ(logs.WithMessage("⚠️ Assignment server error for pool_id '7': down").at(0)["level"],
            "warning");
  EXPECT_EQ(logs.WithMessage("❌ Unexpected assignment response (using default pool): "
                             "{Status:ok Node:<nil> Error: Message:}")
                .at(0)["level"],
            "error");
}

// Builds a fresh client for every call, with no CA file, against the fake's base URL and the
// /assign path. Callers may override the worker and the timeout.
class AssignmentClientTest : public ::testing::Test {
 protected:
  base::Result<AssignmentResponse> Request(FakeAssignmentService& service,
                                           const WorkerData& data = Worker(),
                                           int64_t timeoutMS = kTimeoutMS) {
    AssignmentClient client(service.BaseURL(), "/assign", timeoutMS, "");
    return client.RequestAssignment(base::Context::Background(), data);
  }
};

// The request must be a POST to the base path plus /assign, with exactly one Content-Type header
// set to JSON. Its body follows the encoder's member order, and the empty pool name is left out.
TEST_F(AssignmentClientTest, PostsTheWorkerAsJsonWithOneHeaderOfItsOwn) {
  FakeAssignmentService service(testing::Assigned("https://node-7.example", "7", "north"));
  auto response = Request(service, Worker("7", ""));
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Node->Endpoint, "https://node-7.example");
  EXPECT_EQ(response->Node->PoolName, "north");

  const auto requests = service.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, std::string(FakeAssignmentService::kBasePath) + "/assign");
  EXPECT_EQ(requests[0].headers.count("Content-Type"), 1u);
  EXPECT_EQ(requests[0].headers.find("Content-Type")->second, "application/json");
  EXPECT_EQ(requests[0].body, R"({"pk":"7Xq1pk","worker":"rig-1","miner":"alice","pool_id":"7"})");
}

// The base URL and path are concatenated without any slash handling: the trailing "/" on the base
// and the bare "v2/assign" join into a single-slash path.
TEST_F(AssignmentClientTest, JoinsBaseURLAndPathAsTheyStand) {
  FakeAssignmentService service(testing::Assigned("https://n1"));
  AssignmentClient client(service.BaseURL() + "/", "v2/assign", kTimeoutMS, "");
  ASSERT_TRUE(client.RequestAssignment(base::Context::Background(), Worker()).has_value());
  EXPECT_EQ(service.Requests().at(0).path,
            std::string(FakeAssignmentService::kBasePath) + "/v2/assign");
}

// The HTTP status code plays no part in the outcome. A 404 whose body says ok is a success, and
// the uppercase "NODE" still matches because member names are read without regard to case. A null
// node gives the unexpected-format error.
TEST_F(AssignmentClientTest, DecodesTheBodyWhateverTheStatus) {
  struct Case {
    testing::ServiceReply reply;
    std::string error;
  };
  const Case cases[] = {
      {testing::Answer(404, R"({"Status":"ok","NODE":{"Endpoint":"https://n1"}})"), ""},
      {testing::ServerError("database unavailable"), "server error: database unavailable"},
      {testing::Refused("worker_banned", "worker is banned"),
       "assignment rejected: worker_banned: worker is banned"},
      {testing::Answer(200, R"({"status":"ok","node":null})"),
       "unexpected response format: missing or invalid node assignment"},
  };
  for (const auto& c : cases) {
    FakeAssignmentService service(c.reply);
    auto response = Request(service);
    if (c.error.empty()) {
      ASSERT_TRUE(response.has_value()) << response.error().Text();
      EXPECT_EQ(response->Node->Endpoint, "https://n1");
    } else {
      ASSERT_FALSE(response.has_value()) << c.error;
      EXPECT_EQ(response.error().Text(), c.error);
    }
  }
}

// A body that is not JSON is reported as a parse error, not by its 502 status. Only the prefix is
// checked, because the decoder's own reason follows it.
TEST_F(AssignmentClientTest, BodyThatIsNotJsonIsAParseError) {
  FakeAssignmentService service(testing::Answer(502, "<html><h1>502 Bad Gateway</h1></html>"));
  auto response = Request(service);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Text(), StartsWith("failed to parse assignment response: "));
}

// A dropped connection and a server that was shut down before the call both surface under the same
// two-level prefix.
TEST_F(AssignmentClientTest, TransportFailuresAreRequestFailures) {
  FakeAssignmentService dropping(testing::DropConnection());
  auto dropped = Request(dropping);
  ASSERT_FALSE(dropped.has_value());
  EXPECT_THAT(dropped.error().Text(), StartsWith("assignment request failed: connection failed: "));

  FakeAssignmentService gone(testing::Assigned("https://n1"));
  gone.Shutdown();
  auto unreachable = Request(gone);
  ASSERT_FALSE(unreachable.has_value());
  EXPECT_THAT(unreachable.error().Text(),
              StartsWith("assignment request failed: connection failed: "));
}

// The 30 s hang is cut off by the 200 ms limit, whose value appears in the error. The 10 s bound
// shows the client returns without waiting out the hang.
TEST_F(AssignmentClientTest, AnswerLaterThanTheTimeoutFails) {
  FakeAssignmentService service(testing::Hang(30s));
  const auto started = base::Clock::now();
  auto response = Request(service, Worker(), 200);
  ASSERT_FALSE(response.has_value());
  EXPECT_THAT(response.error().Text(),
              StartsWith("assignment request failed: request timeout after 200ms: "));
  EXPECT_LT(base::Clock::now() - started, 10s);
}

// With the deployment's CA file the TLS handshake succeeds. With an empty CA path the same server
// is refused, and a RequestCount of 1 shows the refused attempt never reached the service.
TEST_F(AssignmentClientTest, HttpsServiceIsTrustedThroughTheDeploymentsAuthority) {
  FakeAssignmentService service(testing::Assigned("https://n1"), testing::TestServer::Scheme::Https);
  AssignmentClient trusting(service.BaseURL(), "/assign", kTimeoutMS, service.CaFile());
  auto response = trusting.RequestAssignment(base::Context::Background(), Worker());
  ASSERT_TRUE(response.has_value()) << response.error().Text();
  EXPECT_EQ(response->Node->Endpoint, "https://n1");

  AssignmentClient systemStoreOnly(service.BaseURL(), "/assign", kTimeoutMS, "");
  auto refused = systemStoreOnly.RequestAssignment(base::Context::Background(), Worker());
  ASSERT_FALSE(refused.has_value());
  EXPECT_THAT(refused.error().Text(), StartsWith("assignment request failed: "));
  EXPECT_EQ(service.RequestCount(), 1u);
}

TEST_F(AssignmentClientTest, CancellingTheContextAbortsTheRequest) {
  FakeAssignmentService service(testing::Hang(30s));
  // The client's own 30 s timeout is longer than the test may run, so only cancellation can end
  // this request early.
  AssignmentClient client(service.BaseURL(), "/assign", 30000, "");
  auto [ctx, cancel] = base::Context::WithCancel(base::Context::Background());
  // The init-capture gives the thread its own copy of cancel. The thread waits until the fake has
  // seen the request, so cancellation hits a call already in flight rather than one not yet sent.
  std::thread canceller([&, cancel = cancel] {
    while (service.RequestCount() == 0) std::this_thread::sleep_for(5ms);
    cancel();
  });
  auto response = client.RequestAssignment(ctx, Worker());
  canceller.join();
  ASSERT_FALSE(response.has_value());
  // Cancellation yields a fixed text with no transport detail and keeps the Canceled kind, so
  // callers can test for it without matching strings.
  EXPECT_EQ(response.error().Text(), "assignment request failed: context canceled");
  EXPECT_TRUE(response.error().Is(base::ErrorKind::Canceled));
}

}  // namespace
}  // namespace korvane::nodeassigner
