/*
 * Tests of the pool client against a FakePool HTTP server. They cover the request's method,
 * headers and compact JSON body with keys in a fixed order, a new connection per request, URL
 * joining and ignoring proxy settings. They also cover reading registration answers, including the
 * follow-up epoch call, the error texts for pool, HTTP, parse and transport failures,
 * cancellation, TLS trust, and the flags and log lines of registration and submission. Table cases
 * each build their own FakePool and client, and their own LogCapture where logs are checked, so no
 * case sees another's requests or records. Client calls return an outcome holding a result and an
 * error beside it, and the result's error often wraps the outer one with a prefix.
 */
#include "poolclient/client.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "fake_pool.hpp"
#include "poolclient/pool_api_error.hpp"
#include "support/log_capture.hpp"

namespace korvane::poolclient {
namespace {

using namespace std::chrono_literals;
using base::Context;
using nlohmann::json;
using testing::ConfigFor;
using testing::Eventually;
using testing::FakePool;
using testing::kEpoch;
using testing::kStart;
using testing::kSubmit;

std::string ErrorText(const std::optional<base::Error>& error) { return error ? error->Text() : "<none>"; }

class ClientTest : public ::testing::Test {
 protected:
  korvane::testing::LogCapture log_;
  FakePool pool_;
  // A client for the fixture's pool, for tests that need no config change.
  std::shared_ptr<Client> client_ = NewClient(ConfigFor(pool_));
};

TEST_F(ClientTest, RequestsCarryTheirHeadersAndCompactBodiesInKeyOrder) {
  pool_.Answer(kStart, 200, R"({"current_epoch":1})");
  pool_.Answer(kEpoch, 200, R"({"current_epoch":1})");
  pool_.Answer(kSubmit, 200, "{}");
  Config config = ConfigFor(pool_);
  // An empty miner name is still sent, as "miner":"", not left out.
  config.MinerName = "";
  auto client = NewClient(config);

  ASSERT_FALSE(client->RegisterWorker(Context::Background(), kStartupRegistration).error);
  ASSERT_TRUE(client->GetEpoch(Context::Background()));
  ASSERT_FALSE(client->SubmitSolution(Context::Background(), {"3xyz"}).error);
  // A check-in uses the same endpoint as startup registration, so starts holds two requests.
  ASSERT_FALSE(client->RegisterWorker(Context::Background(), kCheckinRegistration).error);

  const auto starts = pool_.Requests(kStart);
  const auto epochs = pool_.Requests(kEpoch);
  const auto submits = pool_.Requests(kSubmit);
  ASSERT_EQ(starts.size(), 2u);
  ASSERT_EQ(epochs.size(), 1u);
  ASSERT_EQ(submits.size(), 1u);
  EXPECT_EQ(starts[0].method, "POST");
  // Compact JSON with the keys in the order worker, worker_pk, miner.
  EXPECT_EQ(starts[0].body, R"({"worker":"w1","worker_pk":"pk1","miner":""})");
  EXPECT_EQ(epochs[0].method, "GET");
  EXPECT_EQ(epochs[0].body, "");
  EXPECT_EQ(submits[0].body, R"({"worker":"w1","worker_pk":"pk1","miner":"","solution":"3xyz"})");
  for (const auto& request : {starts[0], epochs[0], submits[0]}) {
    EXPECT_EQ(request.content_type, "application/json") << request.path;
    EXPECT_EQ(request.user_agent, "korvane-miner/1.0") << request.path;
  }
  // No connection is reused: every request comes from a port of its own.
  std::set<int> ports;
  for (const auto& group : {starts, epochs, submits}) {
    for (const auto& request : group) ports.insert(request.remote_port);
  }
  // Four requests (two starts, one epoch, one submit) from four distinct client ports; a reused
  // connection would repeat a port.
  EXPECT_EQ(ports.size(), 4u);
}

TEST_F(ClientTest, BaseURLIsJoinedToThePathAsItIs) {
  Config config = ConfigFor(pool_);
  // A trailing slash is kept, so the joined path starts with "//".
  config.BaseURL += "/";
  pool_.Answer("//api/mining/epoch", 200, R"({"current_epoch":9})");
  auto epoch = NewClient(config)->GetEpoch(Context::Background());
  ASSERT_TRUE(epoch) << epoch.error().Text();
  EXPECT_EQ(epoch->Epoch, 9);
}

TEST_F(ClientTest, ProxySettingsOfTheEnvironmentAreIgnored) {
  pool_.Answer(kEpoch, 200, R"({"current_epoch":4})");
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  ::unsetenv("no_proxy");
  ::unsetenv("NO_PROXY");
  // The proxy variable points at port 1 on localhost, where no server is started; getting the
  // answer shows the request went direct. The variable is cleared right after so later tests run
  // without it.
  auto epoch = client_->GetEpoch(Context::Background());
  ::unsetenv("http_proxy");
  ASSERT_TRUE(epoch) << epoch.error().Text();
  EXPECT_EQ(epoch->Epoch, 4);
}

TEST_F(ClientTest, AcceptedRegistrationTakesCredentialsAndEpochFromOneSource) {
  struct Case {
    const char* name;
    json answer;
    std::optional<json> epoch_answer;  // answer of the epoch call, when one is expected
    int64_t epoch;
    std::string signer_pk;
    std::string trainer_pk;
    std::string segment;
  };
  // Credentials at the top level, shared by several cases.
  const json top = {{"trainer_pk", "T"},  {"trainer_pop", "TP"}, {"signer_pk", "S"},
                    {"signer_pop", "SP"}, {"computor_pk", "C"},  {"segment_vr_hash", "H"}};
  json ok_top = top;
  ok_top["error"] = "ok";
  ok_top["current_epoch"] = 300;
  // With data present, epoch and credentials come only from data: 301 and "inner", not the
  // top-level 1 and "top"; the segment hash, absent from data, stays empty.
  json data_epoch = {{"error", ""}, {"current_epoch", 1}, {"signer_pk", "top"},
                     {"data", {{"current_epoch", 301}, {"signer_pk", "inner"}, {"trainer_pk", "innerT"}}}};
  // Data without an epoch: the top-level 7 is not used either, and the client makes the epoch
  // call, which gives 305.
  json data_without_epoch = {{"current_epoch", 7}, {"data", {{"signer_pk", "inner"}}}};
  json epoch_zero = top;
  // Epoch 0 counts as present, so no epoch call is made.
  epoch_zero["current_epoch"] = 0;
  // A null epoch counts as absent: the epoch call is made and gives 12.
  json null_epoch = {{"current_epoch", nullptr}, {"signer_pk", "S"}};

  const Case cases[] = {
      {"ok with credentials at the top level", ok_top, std::nullopt, 300, "S", "T", "H"},
      {"data wins and is not mixed with the top level", data_epoch, std::nullopt, 301, "inner", "innerT", ""},
      {"data without epoch asks the epoch call", data_without_epoch, json{{"current_epoch", 305}}, 305,
       "inner", "", ""},
      {"epoch 0 is an epoch", epoch_zero, std::nullopt, 0, "S", "T", "H"},
      {"null epoch is no epoch", null_epoch, json{{"current_epoch", 12}}, 12, "S", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePool pool;
    pool.Answer(kStart, 200, c.answer.dump());
    if (c.epoch_answer) pool.Answer(kEpoch, 200, c.epoch_answer->dump());
    auto outcome = NewClient(ConfigFor(pool))->RegisterWorker(Context::Background(), kStartupRegistration);
    EXPECT_FALSE(outcome.error) << ErrorText(outcome.error);
    const auto& result = outcome.result;
    EXPECT_TRUE(result.Success);
    EXPECT_FALSE(result.Error);
    EXPECT_EQ(result.Epoch, c.epoch);
    EXPECT_EQ(result.SignerPK, c.signer_pk);
    EXPECT_EQ(result.TrainerPK, c.trainer_pk);
    EXPECT_EQ(result.SegmentVRHash, c.segment);
    EXPECT_EQ(result.Context, "startup");
    ASSERT_NE(result.Data, nullptr);
    // Exactly one epoch call where the case expects one, none otherwise.
    EXPECT_EQ(pool.Count(kEpoch), c.epoch_answer ? 1u : 0u);
  }
}

TEST_F(ClientTest, FailedRegistrationGivesAResultAndTheCause) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::pair<int, std::string>> epoch_answer;
    std::string error;         // the error beside the result
    std::string result_error;  // result.Error
    bool data;                 // result.Data set
  };
  const std::string html = "<html><body>Bad Gateway</body></html>";
  // For a non-2xx status, a body with an error field becomes a pool API error naming the text once
  // when error and message are equal; a body without one follows "HTTP <status>: " as it is. A 200
  // whose error is not ok is a rejection quoting the message. On the epoch call, even "ok" with a
  // message is reported as a rejection.
  const Case cases[] = {
      {"refused", 200, R"({"error":"worker_banned","message":"banned for now"})", std::nullopt,
       "registration rejected: banned for now", "registration rejected: banned for now", true},
      {"500 with equal error and message", 500, R"({"error":"boom","message":"boom"})", std::nullopt,
       "pool API error 500: boom", "failed to parse registration response: pool API error 500: boom", false},
      {"502 with HTML", 502, html, std::nullopt, "HTTP 502: " + html,
       "failed to parse registration response: HTTP 502: " + html, false},
      {"404 with message only", 404, R"({"message":"no such worker"})", std::nullopt,
       R"(HTTP 404: {"message":"no such worker"})",
       R"(failed to parse registration response: HTTP 404: {"message":"no such worker"})", false},
      {"empty 200", 200, "", std::nullopt, "failed to parse response JSON: ",
       "failed to parse registration response: failed to parse response JSON: ", false},
      {"wrong type", 200, R"({"current_epoch":"300"})", std::nullopt,
       R"(failed to parse response JSON: member "current_epoch": expected a 64-bit integer, got string)",
       R"(failed to parse registration response: failed to parse response JSON: member "current_epoch": expected a 64-bit integer, got string)",
       false},
      {"fraction", 200, R"({"current_epoch":5.5})", std::nullopt,
       R"(failed to parse response JSON: member "current_epoch": expected a 64-bit integer, got 5.5)",
       R"(failed to parse registration response: failed to parse response JSON: member "current_epoch": expected a 64-bit integer, got 5.5)",
       false},
      {"beyond 64 bits", 200, R"({"current_epoch":18446744073709551615})", std::nullopt,
       "failed to parse response JSON: member \"current_epoch\": expected a 64-bit integer, got 18446744073709551615",
       "failed to parse registration response: failed to parse response JSON: member \"current_epoch\": "
       "expected a 64-bit integer, got 18446744073709551615",
       false},
      {"epoch call refused with ok", 200, "{}", std::make_pair(200, R"({"error":"ok","message":"later"})"),
       "epoch request rejected: later", "failed to get epoch after registration: epoch request rejected: later",
       true},
      {"epoch call without epoch", 200, "{}", std::make_pair(200, "{}"),
       "epoch response missing current_epoch field",
       "failed to get epoch after registration: epoch response missing current_epoch field", true},
      {"epoch call failing", 200, "{}", std::make_pair(503, R"({"error":"busy"})"),
       "failed to parse epoch response: pool API error 503: busy",
       "failed to get epoch after registration: failed to parse epoch response: pool API error 503: busy", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakePool pool;
    pool.Answer(kStart, c.status, c.body);
    if (c.epoch_answer) pool.Answer(kEpoch, c.epoch_answer->first, c.epoch_answer->second);
    auto outcome = NewClient(ConfigFor(pool))->RegisterWorker(Context::Background(), kStartupRegistration);
    ASSERT_TRUE(outcome.error);
    // Prefixes only, because some texts continue past them, as with the parser's detail after
    // "failed to parse response JSON: ".
    EXPECT_TRUE(outcome.error->Text().starts_with(c.error)) << outcome.error->Text();
    const auto& result = outcome.result;
    EXPECT_FALSE(result.Success);
    ASSERT_TRUE(result.Error);
    EXPECT_TRUE(result.Error->Text().starts_with(c.result_error)) << result.Error->Text();
    EXPECT_EQ(result.Context, "startup");
    // Data is set only where a JSON body was read: the rejection and the epoch-call failures, not
    // HTTP or parse failures.
    EXPECT_EQ(result.Data != nullptr, c.data);
  }
}

TEST_F(ClientTest, PoolReportedErrorsCarryTheirFields) {
  pool_.Answer(kStart, 403, R"({"error":"forbidden","message":"wrong key"})");
  auto outcome = client_->RegisterWorker(Context::Background(), kStartupRegistration);
  ASSERT_TRUE(outcome.error);
  // The result's error can be viewed as a PoolAPIError holding status, type and message apart.
  const auto* api = outcome.result.Error->As<PoolAPIError>();
  ASSERT_NE(api, nullptr);
  EXPECT_EQ(api->StatusCode, 403);
  EXPECT_EQ(api->ErrorType, "forbidden");
  EXPECT_EQ(api->Message, "wrong key");
  EXPECT_EQ(outcome.error->Text(), "pool API error 403: forbidden: wrong key");
}

TEST(PoolAPIErrorTest, TextNamesWhatTheBodyAdds) {
  struct Case {
    PoolAPIError error;
    std::string text;
  };
  // Type and message both when they differ, once when equal, whichever is present otherwise, and
  // the status alone when both are empty.
  const Case cases[] = {
      {{500, "internal", "database down"}, "pool API error 500: internal: database down"},
      {{500, "same", "same"}, "pool API error 500: same"},
      {{400, "", "only message"}, "pool API error 400: only message"},
      {{401, "only_type", ""}, "pool API error 401: only_type"},
      {{418, "", ""}, "pool API error 418"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.Error(), c.text);
}

TEST_F(ClientTest, TransportFailuresAndOversizedBodiesKeepTheirOwnTexts) {
  int closed_port = 0;
  {
    // Started then destroyed, leaving a port that was just in use and now refuses connections.
    korvane::testing::TestServer closed;
    closed.Start();
    closed_port = closed.Port();
  }
  Config config = ConfigFor(pool_);
  config.BaseURL = "http://127.0.0.1:" + std::to_string(closed_port);
  auto refused = NewClient(config)->RegisterWorker(Context::Background(), kStartupRegistration);
  ASSERT_TRUE(refused.error);
  EXPECT_TRUE(refused.error->Text().starts_with("HTTP request failed: ")) << refused.error->Text();
  EXPECT_NE(refused.error->Text().find("connection"), std::string::npos);
  // A refused connection is wrapped in the result as a request failure.
  EXPECT_EQ(ErrorText(refused.result.Error), "registration request failed: " + refused.error->Text());

  // 9u << 20 is 9 MiB of message, a body the client must refuse to read in full; the error must
  // name the read, not a timeout or the connection.
  pool_.Answer(kStart, 200, R"({"message":")" + std::string(9u << 20, 'x') + R"("})");
  auto huge = client_->RegisterWorker(Context::Background(), kStartupRegistration);
  ASSERT_TRUE(huge.error);
  EXPECT_TRUE(huge.error->Text().starts_with("failed to read response body: ")) << huge.error->Text();
  EXPECT_EQ(huge.error->Text().find("timeout"), std::string::npos);
  EXPECT_EQ(huge.error->Text().find("connection"), std::string::npos);
  // A body that cannot be read is wrapped in the result as a parse failure, unlike the refused
  // connection above.
  EXPECT_EQ(ErrorText(huge.result.Error), "failed to parse registration response: " + huge.error->Text());
}

TEST_F(ClientTest, CancellingTheCallerContextEndsASlowRequest) {
  pool_.Answer(kStart, 200, R"({"current_epoch":1})");
  pool_.Hold(true);
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Cancels only once the pool has seen the request, so the cancel hits a request in flight, which
  // the held pool would otherwise never answer.
  std::thread canceller([&pool = pool_, cancel = cancel] {
    Eventually([&] { return pool.Count(kStart) == 1; });
    cancel();
  });
  auto outcome = client_->RegisterWorker(ctx, kStartupRegistration);
  canceller.join();
  ASSERT_TRUE(outcome.error);
  EXPECT_EQ(outcome.error->Text(), "HTTP request failed: context canceled");
  // The kind lets callers tell cancellation apart from other transport failures.
  EXPECT_TRUE(outcome.error->Is(base::ErrorKind::Canceled));
}

TEST_F(ClientTest, HttpsNeedsATrustedCertificate) {
  // Serves HTTPS with a certificate the client does not trust unless given CAFile.
  FakePool pool(FakePool::Scheme::Https);
  pool.Answer(kEpoch, 200, R"({"current_epoch":77})");
  Config config = ConfigFor(pool);
  auto untrusted = NewClient(config)->GetEpoch(Context::Background());
  ASSERT_FALSE(untrusted);
  EXPECT_TRUE(untrusted.error().Text().starts_with("epoch request failed: HTTP request failed: "))
      << untrusted.error().Text();
  // The server counts no request: the handshake fails before any request is read.
  EXPECT_EQ(pool.Count(kEpoch), 0u);

  // Trusting the fake's CA file lets the same request succeed.
  config.CAFile = pool.CaFile();
  auto trusted = NewClient(config)->GetEpoch(Context::Background());
  ASSERT_TRUE(trusted) << trusted.error().Text();
  EXPECT_EQ(trusted->Epoch, 77);
}

// "<level> <message>" of the records at info level and above, and of the
// debug records that contain one of `debug_needles`.
std::vector<std::string> Lines(const korvane::testing::LogCapture& log,
                               const std::vector<std::string>& debug_needles) {
  // Non-debug records are always kept; a debug record only when its message contains a needle, so
  // an empty needle list keeps no debug lines.
  std::vector<std::string> lines;
  for (const auto& record : log.Records()) {
    const std::string level = record.value("level", "");
    const std::string message = record.value("msg", "");
    const bool wanted = level != "debug" || std::any_of(debug_needles.begin(), debug_needles.end(),
                                                         [&](const std::string& needle) {
                                                           return message.find(needle) != std::string::npos;
                                                         });
    if (wanted) lines.push_back(level + " " + message);
  }
  return lines;
}

TEST_F(ClientTest, RegistrationLogLinesDependOnContextAndCredentials) {
  struct Case {
    const char* name;
    RegistrationContext context;
    json answer;
    std::vector<std::string> lines;  // info and above, plus debug lines naming credentials
  };
  // signer_pop is shortened to its first 8 characters plus "..." in the debug line (123456789
  // gives 12345678...); with computor_pk present the API is named dynamic, while trainer
  // credentials are named legacy.
  const json signer = {{"current_epoch", 300}, {"signer_pk", "SPK"}, {"signer_pop", "123456789"},
                       {"computor_pk", "CPK"},  {"message", "Worker already registered"}};
  const json trainer = {{"current_epoch", 300}, {"trainer_pk", "TPK"}, {"trainer_pop", "abcdefgh"}};
  // trainer_pk without trainer_pop is treated as no valid credentials and logged as a warning.
  const json incomplete = {{"current_epoch", 300}, {"trainer_pk", "TPK"}};
  const json refused = {{"error", "nope"}, {"message", "no room"}};
  // The context string picks the info wording: reconnected or registered at startup, re-registered
  // or a debug success line at check-in, and the context named in parentheses otherwise.
  const Case cases[] = {
      {"startup, already registered, signer with computor", "startup", signer,
       {"info Worker reconnected for mining - resuming operations",
        "debug Using trainer credentials from pool: signer_pk=SPK, signer_pop=12345678..., computor_pk=CPK (API: dynamic)"}},
      {"startup, new, trainer", "startup", trainer,
       {"info Worker registered successfully - starting mining operations",
        "debug Using trainer credentials from pool: trainer_pk=TPK, trainer_pop=abcdefgh (API: legacy)"}},
      {"check-in, already registered", "checkin", signer, {"debug Worker check-in successful. Epoch: 300"}},
      {"check-in, re-registered", "checkin", trainer,
       {"info Worker re-registered during check-in",
        "debug Trainer credentials updated during check-in: trainer_pk=TPK, trainer_pop=abcdefgh (API: legacy)"}},
      {"other context, incomplete credentials", "manual", incomplete,
       {"info Worker registration successful (manual)",
        "warning Trainer credentials obtained: no valid credentials received from pool"}},
      {"refused", "startup", refused, {"error Worker registration failed (startup): registration rejected: no room"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::testing::LogCapture log;
    FakePool pool;
    pool.Answer(kStart, 200, c.answer.dump());
    NewClient(ConfigFor(pool))->RegisterWorker(Context::Background(), c.context);
    // The needles keep the credential lines and the check-in success line among the debug records.
    EXPECT_EQ(Lines(log, {"_pk=", "check-in successful"}), c.lines);
  }
}

TEST_F(ClientTest, SubmissionOutcomesSetFlagsAndLogLines) {
  struct Case {
    const char* name;
    int status;
    json answer;
    bool success;
    bool recovery;
    bool restart;
    std::string error;  // the error beside the result, empty when none
    std::vector<std::string> lines;  // records at info level and above
  };
  const std::string mismatch = "Solution epoch 300 does not match current epoch 301";
  // share_accepted takes precedence over tx_hash; tx_hash alone is a network solution plus a "Pool
  // response" line; an empty object is plain acceptance. not_trainer sets recovery and restart, an
  // epoch-mismatch message sets restart only, and other invalid solutions set neither. The same
  // not_trainer body under status 403 sets no flag.
  const Case cases[] = {
      {"pool share wins over tx hash", 200,
       {{"error", "ok"}, {"share_accepted", true}, {"tx_hash", "0xab"}, {"message", "Solution submitted successfully"}},
       true, false, false, "", {"info 🎯 Pool share accepted - credited to your account"}},
      {"network solution", 200, {{"tx_hash", "0xab"}, {"message", "Block found"}}, true, false, false, "",
       {"info ✅ Network solution submitted successfully", "info Pool response: Block found"}},
      {"plain acceptance", 200, json::object(), true, false, false, "", {"info ✅ Solution submitted successfully"}},
      {"not trainer", 200, {{"error", "not_trainer"}, {"message", "node moved"}}, false, true, true,
       "solution submission rejected: node moved",
       {"warning 🔄 Node is not trainer - recovery mode and restart required",
        "error ❌ Solution submission failed", "error Pool error: node moved"}},
      {"epoch mismatch", 200, {{"error", "invalid_solution"}, {"message", mismatch}}, false, false, true,
       "solution submission rejected: " + mismatch,
       {"warning 🔄 Solution epoch mismatch detected - restart required", "error ❌ Solution submission failed",
        "error Pool error: " + mismatch}},
      {"other invalid solution", 200, {{"error", "invalid_solution"}, {"message", "bad product"}}, false, false,
       false, "solution submission rejected: bad product",
       {"error ❌ Solution submission failed", "error Pool error: bad product"}},
      {"403 not trainer", 403, {{"error", "not_trainer"}, {"message", "node moved"}}, false, false, false,
       "pool API error 403: not_trainer: node moved", {"error ❌ Solution submission failed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    korvane::testing::LogCapture log;
    FakePool pool;
    pool.Answer(kSubmit, c.status, c.answer.dump());
    auto outcome = NewClient(ConfigFor(pool))->SubmitSolution(Context::Background(), {"3abc"});
    const auto& result = outcome.result;
    EXPECT_EQ(result.Success, c.success);
    EXPECT_EQ(result.RequiresRecovery, c.recovery);
    EXPECT_EQ(result.RequiresRestart, c.restart);
    EXPECT_EQ(outcome.error ? outcome.error->Text() : "", c.error);
    // For HTTP error statuses no Response is kept and the result's error wraps the outer one.
    if (c.status >= 400) {
      EXPECT_EQ(ErrorText(result.Error), "failed to parse submission response: " + c.error);
      EXPECT_EQ(result.Response, nullptr);
    } else {
      EXPECT_NE(result.Response, nullptr);
    }
    EXPECT_EQ(Lines(log, {}), c.lines);
    // Failure records name the worker and miner from ConfigFor and carry the result's error text.
    for (const auto& record : log.WithMessage("❌ Solution submission failed")) {
      EXPECT_EQ(record.value("worker", ""), "w1");
      EXPECT_EQ(record.value("miner", ""), "m1");
      EXPECT_EQ(record.value("error", ""), ErrorText(result.Error));
    }
  }
}

TEST_F(ClientTest, AcceptedSubmissionRecordsNameWorkerMinerAndKind) {
  pool_.Answer(kSubmit, 200, R"({"tx_hash":"0xfeed"})");
  client_->SubmitSolution(Context::Background(), {"3abc"});
  const auto records = log_.WithMessage("✅ Network solution submitted successfully");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].value("worker", ""), "w1");
  EXPECT_EQ(records[0].value("miner", ""), "m1");
  EXPECT_EQ(records[0].value("tx_hash", ""), "0xfeed");
  // The kind network_solution is chosen here by the tx_hash in the answer.
  EXPECT_EQ(records[0].value("type", ""), "network_solution");
}

}  // namespace
}  // namespace korvane::poolclient
