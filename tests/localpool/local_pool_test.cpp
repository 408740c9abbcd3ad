/*
 * Tests a LocalPool started in a temporary folder from parsed command-line options. Each test
 * talks to the pool, assignment, solver-download and control endpoints over HTTPS, with a client
 * that trusts the CA file the pool wrote, then checks the answers, the deployment and ready files,
 * and structured log records. The fixture's LogCapture outlives pool restarts, so log counts cover
 * every pool a test starts. Solutions come from test vectors and are encrypted with the secrets
 * read back from the deployment file, as a miner would. Control requests queue faults, outages,
 * epoch advances and not-trainer refusals that later pool requests meet.
 */
#include "localpool/local_pool.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <latch>
#include <optional>
#include <thread>

#include "base/deployment_settings.hpp"
#include "base/http_client.hpp"
#include "crypto/base58.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "crypto/pool_encryption.hpp"
#include "crypto/sha256.hpp"
#include "localpool/hostile_answers.hpp"
#include "support/log_capture.hpp"
#include "support/temp_dir.hpp"
#include "support/vectors.hpp"

namespace korvane::localpool {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testing::ReadFile;
using testing::TestVectors;
using Args = std::vector<std::string>;

// The exact bytes of the solver file: the pool serves them unchanged, and their SHA-256 is the
// digest expected in the settings.
constexpr const char* kSolverContent = "#!/bin/sh\necho 'a solver for tests'\n";

struct Answer {
  int64_t status = 0;
  json body;
};

// The first vector key, used as the worker's public key wherever a test does not pass one.
std::string WorkerKey() { return TestVectors()["keys"][0]["public_key_base58"]; }

json WorkerFields(const std::string& key = WorkerKey()) {
  return {{"worker", "rig-1"}, {"worker_pk", key}, {"miner", "alice"}};
}

// Returns 0 for text that is not base58, so a size check fails instead of throwing.
size_t DecodedSize(const json& text) {
  auto bytes = crypto::DecodeBase58(text.get<std::string>());
  return bytes ? bytes->size() : 0;
}

// A missing file yields mode 0, which no expectation matches, so absence shows up as a mode
// mismatch.
mode_t ModeOf(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// A request with `body`, when given, sent as JSON.
base::HttpRequest JsonRequest(const std::string& method, const std::string& url,
                              const std::optional<json>& body,
                              std::vector<base::HttpHeader> headers = {}) {
  base::HttpRequest request{
      .method = method, .url = url, .headers = std::move(headers), .body = std::nullopt};
  // The Content-Type header is added only when there is a body, so GETs and bodiless control calls
  // carry none.
  if (body) {
    request.headers.push_back({"Content-Type", "application/json"});
    request.body = body->dump();
  }
  return request;
}

class LocalPoolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // perms::owner_all gives the solver file owner-only read, write and execute permission.
    solver_ = dir_.WriteFile("solver", kSolverContent, std::filesystem::perms::owner_all);
  }

  Args FolderArgs() const {
    return {"--state-dir", (dir_ / "state").string(), "--miner-dir", (dir_ / "miner").string()};
  }

  void StartPool(const Args& extra = {}) {
    Args args = FolderArgs();
    // Every pool in these tests gets the same solver file; the extra options come after it.
    args.insert(args.end(), {"--solver", solver_.string()});
    args.insert(args.end(), extra.begin(), extra.end());
    auto options = ParseOptions(args);
    ASSERT_TRUE(options) << options.error().Text();
    auto pool = LocalPool::Start(*options);
    ASSERT_TRUE(pool) << pool.error().Text();
    pool_ = std::move(*pool);
    // The client is built only after Start, because it trusts the CA file the pool has just
    // written.
    client_.emplace(base::HttpClientOptions{.ca_file = Endpoints().ca_file.string()});
  }

  const localpool::Endpoints& Endpoints() const { return pool_->GetEndpoints(); }

  base::DeploymentSettings Settings() const {
    // Reads back the deployment file the pool wrote; a load failure throws, so the test stops with
    // its text.
    auto settings = base::LoadDeploymentSettings(Endpoints().deployment_file.string());
    if (!settings) throw std::runtime_error(settings.error().Text());
    return *settings;
  }

  Answer Call(const std::string& method, const std::string& url,
              std::optional<json> body = std::nullopt, std::vector<base::HttpHeader> headers = {}) {
    auto response = client_->Do(base::Context::Background(),
                                JsonRequest(method, url, body, std::move(headers)));
    // Transport failures throw; an HTTP error status does not.
    if (!response) throw std::runtime_error(response.error().Text());
    Answer answer{.status = response->status_code, .body = json()};
    // Parsing without exceptions turns a body that is not JSON into a discarded value, so tests
    // can still read the status.
    answer.body = json::parse(response->body, nullptr, false);
    return answer;
  }

  Answer Register(const std::string& key = WorkerKey()) {
    return Call("POST", Endpoints().pool_url + "/api/mining/start", WorkerFields(key));
  }

  Answer Submit(const std::string& solution, const std::string& key = WorkerKey()) {
    json body = WorkerFields(key);
    body["solution"] = solution;
    return Call("POST", Endpoints().pool_url + "/api/mining/submit", body);
  }

  Answer Control(const std::string& action, std::optional<json> body = std::nullopt) {
    // Every control action is a POST carrying the bearer token the pool published in its
    // endpoints.
    return Call("POST", Endpoints().control_url + "/control/" + action, std::move(body),
                {{"Authorization", "Bearer " + Endpoints().control_token}});
  }

  json State() {
    return Call("GET", Endpoints().control_url + "/control/state", std::nullopt,
                {{"Authorization", "Bearer " + Endpoints().control_token}})
        .body;
  }

  // A vector solution encrypted for the pool with the secrets it wrote for the miner.
  std::string ForPool(const json& vector) const {
    // Built from the settings file on each call, so the key material is whatever the running pool
    // wrote, not a copy kept by the test.
    auto encryption = crypto::NewPoolEncryption(std::make_shared<const crypto::PoolCryptoConfig>(
        crypto::PoolCryptoConfigFromSettings(Settings())));
    if (!encryption) throw std::runtime_error(encryption.error().Text());
    auto solution = crypto::DecodeHex(vector["solution_hex"].get<std::string>());
    auto ciphertext = (*encryption)->EncryptForPool(*solution);
    if (!ciphertext) throw std::runtime_error(ciphertext.error().Text());
    return crypto::EncodeBase58(*ciphertext);
  }

  // Members are built in order and destroyed in reverse. The capture therefore starts before any
  // pool and outlives pool_, so shutdown records are caught, and dir_ outlives the pool that works
  // in it.
  testing::LogCapture log_{base::LogLevel::Info};
  testing::TempDir dir_;
  std::filesystem::path solver_;
  std::unique_ptr<LocalPool> pool_;
  std::optional<base::HttpClient> client_;
};

TEST_F(LocalPoolTest, WritesSettingsTheMinerAcceptsAndAReadyFile) {
  // Only two timings are overridden; status_interval must keep its default of 30 s.
  StartPool({"--timings-ms", R"({"checkin_interval":500,"work_timeout":2000})", "--metrics-listen",
             "127.0.0.1:0"});
  const auto& endpoints = Endpoints();
  // The settings go to deployment.json in the miner folder, at mode 0600.
  EXPECT_EQ(endpoints.deployment_file, dir_ / "miner" / "deployment.json");
  EXPECT_EQ(ModeOf(endpoints.deployment_file), 0600u);

  const base::DeploymentSettings settings = Settings();
  EXPECT_EQ(settings.solver_download_url, endpoints.solver_download_url);
  EXPECT_EQ(settings.assignment_base_url, endpoints.assignment_base_url);
  EXPECT_EQ(settings.ca_file, endpoints.ca_file.string());
  // The two secrets are distinct values of 128 characters each.
  EXPECT_EQ(settings.layer1_secret.size(), 128u);
  EXPECT_EQ(settings.pool_shared_secret.size(), 128u);
  EXPECT_NE(settings.layer1_secret, settings.pool_shared_secret);
  EXPECT_EQ(settings.pool_nonce_label.size(), 13u);
  EXPECT_EQ(settings.timings.checkin_interval, 500ms);
  EXPECT_EQ(settings.timings.work_timeout, 2000ms);
  EXPECT_EQ(settings.timings.status_interval, 30s);
  EXPECT_EQ(settings.metrics_listen, "127.0.0.1:0");

  auto digest = crypto::Sha256Hash({base::AsBytes(kSolverContent)});
  ASSERT_TRUE(digest);
  // One --solver file stands for both solver names, so both map to the same digest.
  const std::map<std::string, std::string> expected = {
      {"vesk2-solver-avx2", crypto::EncodeHex(*digest)},
      {"vesk2-solver-avx512", crypto::EncodeHex(*digest)}};
  EXPECT_EQ(settings.solver_sha256, expected);

  EXPECT_EQ(ModeOf(endpoints.ready_file), 0600u);
  const json ready = json::parse(ReadFile(endpoints.ready_file));
  EXPECT_EQ(ready["pool_url"], endpoints.pool_url);
  // Without --http there is no plain listener: pool_http_url is empty and node_url is the HTTPS
  // pool.
  EXPECT_EQ(ready["node_url"], endpoints.pool_url);
  EXPECT_EQ(ready["pool_http_url"], "");
  EXPECT_EQ(ready["control_url"], endpoints.control_url);
  EXPECT_EQ(ready["control_token"], endpoints.control_token);
  EXPECT_EQ(ready["ca_file"], endpoints.ca_file.string());
  EXPECT_EQ(ready["deployment_file"], endpoints.deployment_file.string());

  // The secrets never reach the log.
  for (const auto& line : log_.Lines()) {
    EXPECT_EQ(line.find(settings.pool_shared_secret), std::string::npos);
    EXPECT_EQ(line.find(endpoints.control_token), std::string::npos);
  }

  const auto ready_file = endpoints.ready_file;
  // Destroying the pool removes its ready file.
  pool_.reset();
  EXPECT_FALSE(std::filesystem::exists(ready_file));
}

TEST_F(LocalPoolTest, RegistrationHandsOutCredentialsOfTheRightSizes) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy naming" : "signer naming");
    // The previous round's pool is destroyed before the next one starts on the same folders; in
    // the first round pool_ is still empty.
    pool_.reset();
    StartPool(legacy ? Args{"--legacy-credentials"} : Args{});
    // --legacy-credentials renames the answer's members from signer_* to trainer_*; the sizes stay
    // the same.
    const std::string pk = legacy ? "trainer_pk" : "signer_pk";
    const std::string pop = legacy ? "trainer_pop" : "signer_pop";

    const Answer first = Register();
    ASSERT_EQ(first.status, 200);
    EXPECT_FALSE(first.body.contains("error"));
    EXPECT_EQ(first.body["message"], "Worker registered");
    EXPECT_EQ(first.body["current_epoch"], 300);
    // Public keys decode to 48 bytes, the pop to 96 and the segment hash to 32.
    EXPECT_EQ(DecodedSize(first.body[pk]), 48u);
    EXPECT_EQ(DecodedSize(first.body[pop]), 96u);
    EXPECT_EQ(DecodedSize(first.body["computor_pk"]), 48u);
    EXPECT_EQ(DecodedSize(first.body["segment_vr_hash"]), 32u);
    EXPECT_NE(first.body[pk], first.body["computor_pk"]);
    auto signer = crypto::DecodeBase58(first.body[pk].get<std::string>());
    EXPECT_EQ((*signer)[0] & 0xc0, 0x80) << "compressed, not the point at infinity";
    EXPECT_FALSE(first.body.contains(legacy ? "signer_pk" : "trainer_pk"));

    // A second registration of the same key is a check-in: the same credentials and hash, with a
    // different message.
    const Answer again = Register();
    EXPECT_EQ(again.body["message"], "Worker already registered");
    EXPECT_EQ(again.body[pk], first.body[pk]);
    EXPECT_EQ(again.body["segment_vr_hash"], first.body["segment_vr_hash"]);
  }
  // Across both rounds, each pool logs one registration and one check-in, and the check-in record
  // names the worker's key.
  EXPECT_EQ(log_.WithMessage("Worker registered").size(), 2u);
  ASSERT_EQ(log_.WithMessage("Worker checked in").size(), 2u);
  EXPECT_EQ(log_.WithMessage("Worker checked in")[0]["worker_pk"], WorkerKey());
}

TEST_F(LocalPoolTest, RefusesMalformedRegistrations) {
  StartPool();
  // Each body is refused with 400 and invalid_request: a key that is not base58, an empty key, a
  // key of 32 bytes instead of 48, a worker that is not a string, and a body that is not an
  // object.
  const struct {
    std::string name;
    json body;
  } cases[] = {
      {"not a key", WorkerFields("not-a-key")},
      {"empty key", WorkerFields("")},
      {"key of 32 bytes", WorkerFields(crypto::EncodeBase58(base::Bytes(32, 0x80)))},
      {"worker not a string", json{{"worker", 5}, {"worker_pk", WorkerKey()}, {"miner", "m"}}},
      {"not an object", json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Answer answer = Call("POST", Endpoints().pool_url + "/api/mining/start", c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], "invalid_request");
    EXPECT_FALSE(answer.body["message"].get<std::string>().empty());
  }
}

TEST_F(LocalPoolTest, CreditsAVectorPoolShareEncryptedWithTheWrittenSecrets) {
  StartPool();
  ASSERT_EQ(Register().status, 200);
  const json& share = testing::VectorSolutionOfTier("pool_share");
  const Answer answer = Submit(ForPool(share));
  ASSERT_EQ(answer.status, 200);
  EXPECT_FALSE(answer.body.contains("error"));
  EXPECT_EQ(answer.body["share_accepted"], true);
  EXPECT_EQ(answer.body["message"], "Solution submitted successfully");

  // A local_share vector is below the pool's difficulty: the miner sees invalid_solution, while
  // the log keeps the finer verdict below_pool_difficulty.
  const Answer local = Submit(ForPool(testing::VectorSolutionOfTier("local_share")));
  EXPECT_EQ(local.body["error"], "invalid_solution");
  EXPECT_FALSE(local.body.contains("share_accepted"));

  const auto judged = log_.WithMessage("Solution judged");
  ASSERT_EQ(judged.size(), 2u);
  EXPECT_EQ(judged[0]["verdict"], "share_credited");
  EXPECT_EQ(judged[0]["tier"], "pool_share");
  EXPECT_EQ(judged[0]["solution_hex"], share["solution_hex"]);
  EXPECT_EQ(judged[0]["hash_prefix"], share["hash_prefix"]);
  EXPECT_EQ(judged[0]["solution_epoch"], 300);
  EXPECT_EQ(judged[0]["worker_pk"], WorkerKey());
  EXPECT_EQ(judged[1]["verdict"], "below_pool_difficulty");
  EXPECT_EQ(judged[1]["tier"], "local_share");

  const Answer state = Call("GET", Endpoints().control_url + "/control/state", std::nullopt,
                            {{"Authorization", "Bearer " + Endpoints().control_token}});
  // The control state counts verdicts by name.
  EXPECT_EQ(state.body["verdicts"], (json{{"below_pool_difficulty", 1}, {"share_credited", 1}}));
}

TEST_F(LocalPoolTest, CredentialsFromASeedMakeItsSolutionsCurrent) {
  const json& share = testing::VectorSolutionOfTier("pool_share");
  // The first 480 hex digits (240 bytes) of the share's solution serve as the seed; the signer key
  // is read from bytes 36 to 83 and the computor key from bytes 180 to 227.
  const std::string seed_hex = share["solution_hex"].get<std::string>().substr(0, 480);
  StartPool({"--credentials-from-seed", seed_hex});
  const Answer registered = Register();
  ASSERT_EQ(registered.status, 200);
  const auto seed = crypto::DecodeHex(seed_hex);
  EXPECT_EQ(registered.body["current_epoch"], 300);
  EXPECT_EQ(registered.body["signer_pk"], crypto::EncodeBase58(std::span(*seed).subspan(36, 48)));
  EXPECT_EQ(registered.body["computor_pk"],
            crypto::EncodeBase58(std::span(*seed).subspan(180, 48)));

  // With the seed's credentials the vector's solution is current and the log's credentials_match
  // is true; advancing the epoch keeps the same signer key.
  EXPECT_EQ(Submit(ForPool(share)).body["share_accepted"], true);
  ASSERT_EQ(Control("advance-epoch").body["epoch"], 301);
  EXPECT_EQ(Register().body["signer_pk"], registered.body["signer_pk"]);

  const auto judged = log_.WithMessage("Solution judged");
  ASSERT_EQ(judged.size(), 1u);
  EXPECT_EQ(judged[0]["credentials_match"], true);
  ASSERT_EQ(log_.WithMessage("Local pool ready").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Local pool ready")[0]["epoch"], 300);
}

TEST_F(LocalPoolTest, AStaleEpochGetsTheMismatchAnswer) {
  StartPool();
  ASSERT_EQ(Register().status, 200);
  // Advancing by control moves the epoch from the default 300 to 301 and logs the reason
  // "control".
  const Answer advanced = Control("advance-epoch");
  ASSERT_EQ(advanced.status, 200);
  EXPECT_EQ(advanced.body["epoch"], 301);

  // The vector was made for epoch 300, so once the pool is at 301 it is refused with status 200
  // and a message naming both epochs.
  const Answer answer = Submit(ForPool(testing::VectorSolutionOfTier("pool_share")));
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body["error"], "invalid_solution");
  EXPECT_EQ(answer.body["message"], "Solution epoch 300 does not match current epoch 301");
  EXPECT_EQ(Register().body["current_epoch"], 301);
  ASSERT_EQ(log_.WithMessage("Epoch advanced").size(), 1u);
  EXPECT_EQ(log_.WithMessage("Epoch advanced")[0]["reason"], "control");
}

TEST_F(LocalPoolTest, NotTrainerAnswersAsManySubmissionsAsAskedFor) {
  // The option queues one refusal and the control adds two, for three pending. Each submission
  // takes one, the fourth is credited, and a bodiless control then adds one more.
  StartPool({"--not-trainer", "1"});
  ASSERT_EQ(Register().status, 200);
  ASSERT_EQ(Control("not-trainer", json{{"count", 2}}).body["not_trainer_pending"], 3);
  const std::string share = ForPool(testing::VectorSolutionOfTier("pool_share"));
  for (int i = 0; i < 3; ++i) {
    const Answer answer = Submit(share);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body["error"], "not_trainer") << i;
    EXPECT_FALSE(answer.body["message"].get<std::string>().empty());
  }
  EXPECT_EQ(Submit(share).body["share_accepted"], true);
  EXPECT_EQ(Control("not-trainer").body["not_trainer_pending"], 1);
}

TEST_F(LocalPoolTest, RefusesSubmissionsFromUnknownWorkersAndMalformedOnes) {
  StartPool();
  const std::string share = ForPool(testing::VectorSolutionOfTier("pool_share"));
  // Before registration the worker is unknown: 403 with not_registered.
  const Answer unknown = Submit(share);
  EXPECT_EQ(unknown.status, 403);
  EXPECT_EQ(unknown.body["error"], "not_registered");

  ASSERT_EQ(Register().status, 200);
  json no_string = WorkerFields();
  no_string["solution"] = 42;
  const Answer malformed = Call("POST", Endpoints().pool_url + "/api/mining/submit", no_string);
  EXPECT_EQ(malformed.status, 400);
  // A non-string solution is a malformed request (400), but a string that does not decode is a
  // judged submission, answered with 200 and invalid_solution.
  EXPECT_EQ(malformed.body["message"], "solution must be a string");

  const Answer garbage = Submit("not base58 0OIl");
  EXPECT_EQ(garbage.status, 200);
  EXPECT_EQ(garbage.body["error"], "invalid_solution");
}

TEST_F(LocalPoolTest, ServesSolverFilesThatMatchTheWrittenDigests) {
  StartPool();
  const auto digests = Settings().solver_sha256;
  for (const std::string name : {"vesk2-solver-avx2", "vesk2-solver-avx512"}) {
    auto response = client_->Do(base::Context::Background(),
                                {.method = "GET",
                                 .url = Endpoints().solver_download_url + "/" + name,
                                 .headers = {},
                                 .body = std::nullopt});
    ASSERT_TRUE(response) << response.error().Text();
    EXPECT_EQ(response->status_code, 200);
    EXPECT_EQ(response->body, kSolverContent);
    auto digest = crypto::Sha256Hash({base::AsBytes(response->body)});
    EXPECT_EQ(crypto::EncodeHex(*digest), digests.at(name));
  }
  // Rebuilding the program on disk does not change what is served.
  dir_.WriteFile("solver", "changed", std::filesystem::perms::owner_all);
  // Only the avx2 name is fetched again; an unknown solver name, the root and a path climbing out
  // of the folder get 404.
  for (const std::string path : {"/vesk2-solver-avx2", "/vesk2-solver-cuda", "/", "/../ca.pem"}) {
    auto response =
        client_->Do(base::Context::Background(), {.method = "GET",
                                                  .url = Endpoints().solver_download_url + path,
                                                  .headers = {},
                                                  .body = std::nullopt});
    ASSERT_TRUE(response);
    if (path == "/vesk2-solver-avx2") {
      EXPECT_EQ(response->body, kSolverContent);
    } else {
      EXPECT_EQ(response->status_code, 404) << path;
    }
  }
}

TEST_F(LocalPoolTest, AssignmentHandsOutThePoolAndFollowsTheControls) {
  StartPool();
  const std::string assign = Endpoints().assignment_base_url + "/assign";
  const json request = {{"pk", WorkerKey()}, {"worker", "rig-1"}, {"miner", "alice"}};

  const Answer assigned = Call("POST", assign, request);
  EXPECT_EQ(assigned.status, 200);
  EXPECT_EQ(assigned.body["status"], "ok");
  EXPECT_EQ(assigned.body["node"]["endpoint"], Endpoints().pool_url);

  // While assignment is refused, the answer has status "error" with an error and a message and no
  // node.
  ASSERT_EQ(Control("refuse-assignment").body["assignment_refused"], true);
  const Answer refused = Call("POST", assign, request);
  EXPECT_EQ(refused.body["status"], "error");
  EXPECT_FALSE(refused.body["error"].get<std::string>().empty());
  EXPECT_FALSE(refused.body["message"].get<std::string>().empty());
  EXPECT_FALSE(refused.body.contains("node"));

  ASSERT_EQ(Control("restore-assignment").body["assignment_refused"], false);
  // node-url replaces the endpoint handed out; a body that is not an object with an https url free
  // of spaces is answered with 400.
  ASSERT_EQ(Control("node-url", json{{"url", "https://127.0.0.1:1"}}).status, 200);
  EXPECT_EQ(Call("POST", assign, request).body["node"]["endpoint"], "https://127.0.0.1:1");

  for (const json& bad :
       {json{{"url", "ftp://x"}}, json{{"url", "https://a b"}}, json{{"u", 1}}, json::array()}) {
    EXPECT_EQ(Control("node-url", bad).status, 400) << bad.dump();
  }
  // An empty pk is refused in the assignment's own format: status "error", error invalid_request.
  const Answer no_key = Call("POST", assign, json{{"pk", ""}, {"worker", "w"}, {"miner", "m"}});
  EXPECT_EQ(no_key.body["status"], "error");
  EXPECT_EQ(no_key.body["error"], "invalid_request");

  // Only the two successful assignments log Node assigned, and only the refusal logs Assignment
  // refused; the invalid request logs neither.
  EXPECT_EQ(log_.WithMessage("Node assigned").size(), 2u);
  EXPECT_EQ(log_.WithMessage("Assignment refused").size(), 1u);
}

TEST_F(LocalPoolTest, PlainHttpPoolCanBeTheAssignedNode) {
  StartPool({"--http", "--assign-node", "http"});
  ASSERT_TRUE(Endpoints().pool_http_url.starts_with("http://127.0.0.1:"));
  EXPECT_EQ(Endpoints().node_url, Endpoints().pool_http_url);
  const Answer assigned = Call("POST", Endpoints().assignment_base_url + "/assign",
                               json{{"pk", WorkerKey()}, {"worker", "w"}, {"miner", "m"}});
  EXPECT_EQ(assigned.body["node"]["endpoint"], Endpoints().pool_http_url);
  const Answer registered =
      Call("POST", Endpoints().pool_http_url + "/api/mining/start", WorkerFields());
  EXPECT_EQ(registered.body["message"], "Worker registered");
  // Both listeners share one pool: the HTTPS one knows the worker now.
  EXPECT_EQ(Register().body["message"], "Worker already registered");
}

TEST_F(LocalPoolTest, ControlNeedsTheTokenAndValidBodies) {
  StartPool();
  const std::string url = Endpoints().control_url + "/control/advance-epoch";
  // Control answers 401 without a header, with a wrong token, and with the right token lacking the
  // Bearer prefix.
  EXPECT_EQ(Call("POST", url).status, 401);
  EXPECT_EQ(Call("POST", url, std::nullopt, {{"Authorization", "Bearer wrong"}}).status, 401);
  EXPECT_EQ(Call("POST", url, std::nullopt, {{"Authorization", Endpoints().control_token}}).status,
            401);
  // count must be a positive whole number sent as a JSON number.
  for (const json& bad :
       {json{{"count", 0}}, json{{"count", -1}}, json{{"count", 1.5}}, json{{"count", "2"}}}) {
    EXPECT_EQ(Control("not-trainer", bad).status, 400) << bad.dump();
  }
  EXPECT_EQ(Control("no-such-action").status, 404);
  // An unknown action is 404, and the pool's epoch query needs no token.
  EXPECT_EQ(Call("GET", Endpoints().pool_url + "/api/mining/epoch").body["current_epoch"], 300);
}

// What a client sees of one faulted request: an HTTP status, or the
// transport error's text.
struct Exchange {
  int64_t status = 0;
  std::string body;
  std::string error;
};

// Unlike Call, never throws and keeps the raw body, so a dropped connection or a body that is not
// JSON can still be inspected.
Exchange Send(base::HttpClient& client, const base::HttpRequest& request) {
  auto response = client.Do(base::Context::Background(), request);
  Exchange seen;
  if (!response) {
    seen.error = response.error().Text();
  } else {
    seen.status = response->status_code;
    seen.body = response->body;
  }
  return seen;
}

Exchange Send(base::HttpClient& client, const std::string& url, const json& body) {
  return Send(client, JsonRequest("POST", url, body));
}

TEST_F(LocalPoolTest, ACreditedSolutionSentAgainIsRefusedAsADuplicate) {
  StartPool();
  ASSERT_EQ(Register().status, 200);
  const json& share = testing::VectorSolutionOfTier("pool_share");
  json submission = WorkerFields();
  submission["solution"] = ForPool(share);
  const std::string submit = Endpoints().pool_url + "/api/mining/submit";
  // The first submission is credited; the kept submission is then sent twice more.
  ASSERT_EQ(Submit(ForPool(share)).body["share_accepted"], true);

  // Compared as exact text, so the members, values and their order in the duplicate answer are
  // pinned.
  const std::string duplicate =
      R"({"error":"duplicate","message":"Solution already submitted","status":"rejected"})";
  const Exchange again = Send(*client_, submit, submission);
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(again.body, duplicate);
  // Still a duplicate once the epoch has moved on: a stale-epoch refusal
  // would send the miner into a restart for a solution already paid.
  ASSERT_EQ(Control("advance-epoch").status, 200);
  EXPECT_EQ(Send(*client_, submit, submission).body, duplicate);

  // Every judged record carries the BLAKE3 hash of the decoded vector solution, whose hex starts
  // with the vector's hash_prefix.
  const auto solution = crypto::DecodeHex(share["solution_hex"].get<std::string>());
  const std::string hash = crypto::EncodeHex(crypto::Blake3Hash({*solution}));
  ASSERT_TRUE(hash.starts_with(share["hash_prefix"].get<std::string>()));
  const auto judged = log_.WithMessage("Solution judged");
  ASSERT_EQ(judged.size(), 3u);
  for (const json& record : judged) {
    EXPECT_EQ(record["solution_hash"], hash);
    EXPECT_EQ(record["hash_prefix"], share["hash_prefix"]);
  }
  // The duplicate sent after the epoch moved still logs both the solution's epoch 300 and the
  // pool's epoch 301.
  EXPECT_EQ(judged[1]["verdict"], "duplicate");
  EXPECT_EQ(judged[1]["reason"], "Solution already submitted");
  EXPECT_EQ(judged[1]["tier"], "pool_share");
  EXPECT_EQ(judged[2]["verdict"], "duplicate");
  EXPECT_EQ(judged[2]["solution_epoch"], 300);
  EXPECT_EQ(judged[2]["epoch"], 301);
  EXPECT_EQ(State()["verdicts"], (json{{"duplicate", 2}, {"share_credited", 1}}));
}

TEST_F(LocalPoolTest, OnlyACreditedSolutionIsADuplicate) {
  // Starting at epoch 299 with one not-trainer refusal queued: the first submission takes the
  // refusal, so that check comes before the epoch check, and the second submission is an epoch
  // mismatch; neither is credited.
  StartPool({"--epoch", "299", "--not-trainer", "1"});
  ASSERT_EQ(Register().status, 200);
  const std::string share = ForPool(testing::VectorSolutionOfTier("pool_share"));
  const std::string local = ForPool(testing::VectorSolutionOfTier("local_share"));
  EXPECT_EQ(Submit(share).body["error"], "not_trainer");
  EXPECT_EQ(Submit(share).body["message"], "Solution epoch 300 does not match current epoch 299");
  ASSERT_EQ(Control("advance-epoch").body["epoch"], 300);
  // Refused solutions sent twice are judged anew each time, never as duplicates.
  for (const std::string& refused : {local, local, std::string("0OIl"), std::string("0OIl")}) {
    EXPECT_EQ(Submit(refused).body["error"], "invalid_solution");
  }
  EXPECT_EQ(Submit(share).body["share_accepted"], true);
  // A node that is no longer trainer refuses even a solution it credited.
  ASSERT_EQ(Control("not-trainer").status, 200);
  // The not-trainer check comes before the duplicate check, and meeting it uses up the queued
  // refusal, so the next send meets the duplicate.
  EXPECT_EQ(Submit(share).body["error"], "not_trainer");
  EXPECT_EQ(Submit(share).body["error"], "duplicate");

  const auto judged = log_.WithMessage("Solution judged");
  // Nine judgements: two not_trainer, one epoch_mismatch, two below_pool_difficulty, two
  // invalid_solution, one credited and one duplicate. Index 3 is the second local share and index
  // 5 the second undecodable solution.
  ASSERT_EQ(judged.size(), 9u);
  EXPECT_EQ(judged[3]["verdict"], "below_pool_difficulty");
  EXPECT_EQ(judged[3]["solution_hash"].get<std::string>().size(), 64u);
  EXPECT_EQ(judged[5]["verdict"], "invalid_solution");
  EXPECT_FALSE(judged[5].contains("solution_hash")) << "an undecodable solution has no hash";
  EXPECT_EQ(State()["verdicts"],
            (json{{"below_pool_difficulty", 2},
                  {"duplicate", 1},
                  {"epoch_mismatch", 1},
                  {"invalid_solution", 2},
                  {"not_trainer", 2},
                  {"share_credited", 1}}));
}

TEST_F(LocalPoolTest, ConcurrentCopiesOfOneSolutionAreCreditedOnce) {
  // Copies sent at once over plain HTTP (TLS handshakes would spread them
  // out), so that they are judged side by side; no more than the listen
  // backlog holds, or a refused connect waits a second to try again. Each
  // round on a fresh pool, which has credited nothing yet.
  constexpr int kRounds = 8;
  constexpr int kCopies = 6;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    pool_.reset();
    StartPool({"--http"});
    ASSERT_EQ(Register().status, 200);
    json submission = WorkerFields();
    submission["solution"] = ForPool(testing::VectorSolutionOfTier("pool_share"));
    const std::string submit = Endpoints().pool_http_url + "/api/mining/submit";
    std::vector<Exchange> seen(kCopies);
    // The latch releases every sender at once after all have arrived, so the copies overlap.
    std::latch start(kCopies);
    std::vector<std::thread> senders;
    for (int i = 0; i < kCopies; ++i) {
      senders.emplace_back([&, i] {
        start.arrive_and_wait();
        seen[i] = Send(*client_, submit, submission);
      });
    }
    for (auto& sender : senders) sender.join();
    int credited = 0;
    int duplicates = 0;
    for (const Exchange& exchange : seen) {
      // Every copy gets a 200 answer: exactly one is credited and the rest are duplicates,
      // whichever arrives first.
      ASSERT_EQ(exchange.status, 200) << exchange.error;
      const json body = json::parse(exchange.body);
      credited += body.value("share_accepted", false) ? 1 : 0;
      duplicates += body.value("error", "") == "duplicate" ? 1 : 0;
    }
    EXPECT_EQ(credited, 1);
    EXPECT_EQ(duplicates, kCopies - 1);
    EXPECT_EQ(State()["verdicts"], (json{{"duplicate", kCopies - 1}, {"share_credited", 1}}));
  }
}

TEST_F(LocalPoolTest, FaultsTakeRequestsBeforeTheServiceActsOnThem) {
  StartPool();
  ASSERT_EQ(Register().status, 200);
  const std::string share = ForPool(testing::VectorSolutionOfTier("pool_share"));
  json submission = WorkerFields();
  submission["solution"] = share;
  const std::string submit = Endpoints().pool_url + "/api/mining/submit";
  // A stall holds its request for 200 ms, then drops it: every faulted
  // exchange ends on the pool's side, never by a client time-out that a busy
  // machine could reach before the pool has taken the request.

  struct Case {
    std::string fault;
    int64_t status;           // 0: the exchange fails
    std::string body_start;   // what the body begins with
    bool json_body;           // the body is a whole JSON document
  };
  // Each fault is queued for two requests with delay_ms 200. Drop and stall end with a transport
  // error, server-error and big-page with a 502 HTML page, malformed with a cut-off object, and
  // long-refusal with a whole JSON refusal.
  for (const Case& c :
       {Case{"drop", 0, "", false}, Case{"server-error", 502, "<html>", false},
        Case{"stall", 0, "", false}, Case{"malformed", 200, R"({"status":"ok")", false},
        Case{"long-refusal", 200, R"({"error":"invalid_solution","message":"Solution epoch 999)",
             true},
        Case{"big-page", 502, "<html>", false}}) {
    SCOPED_TRACE(c.fault);
    ASSERT_EQ(Control("fault", json{{"service", "pool"}, {"fault", c.fault}, {"count", 2},
                                    {"delay_ms", 200}})
                  .status,
              200);
    for (int i = 0; i < 2; ++i) {
      const auto seen = Send(*client_, submit, submission);
      EXPECT_EQ(seen.status, c.status);
      EXPECT_EQ(seen.error.empty(), c.status != 0) << seen.error;
      EXPECT_TRUE(seen.body.starts_with(c.body_start)) << seen.body.substr(0, 200);
      EXPECT_EQ(json::accept(seen.body), c.json_body);
    }
  }
  // Queues one more drop (count defaults to 1) to read the state: one pending, two served of each
  // fault used, and none of wide.
  const json state = Control("fault", json{{"service", "pool"}, {"fault", "drop"}}).body;
  EXPECT_EQ(state["faults"]["pool"]["pending"], 1);
  EXPECT_EQ(state["faults"]["pool"]["served"],
            (json{{"drop", 2},
                  {"server-error", 2},
                  {"stall", 2},
                  {"malformed", 2},
                  {"long-refusal", 2},
                  {"wide", 0},
                  {"big-page", 2}}));
  // Every faulted submission was taken before judging, so nothing was credited.
  EXPECT_FALSE(state["verdicts"].contains("share_credited")) << "no faulted submission is judged";
  // The queued drop takes this request.
  EXPECT_FALSE(Send(*client_, submit, submission).error.empty());
  EXPECT_EQ(Submit(share).body["share_accepted"], true) << "served again once the faults are used";
  const auto injected = log_.WithMessage("Fault injected");
  // Six faults twice each plus the extra drop make 13 records, each marked as taking its request.
  ASSERT_EQ(injected.size(), 13u);
  for (const json& record : injected) EXPECT_EQ(record["takes_request"], true) << record.dump();
}

// The hostile answers in full, as the miner's client receives them.
TEST_F(LocalPoolTest, HostileAnswersArriveWhole) {
  StartPool();
  // At epoch 301 the long refusal names the pool's current epoch.
  ASSERT_EQ(Control("advance-epoch").status, 200);
  // Faults queue in order: the first request, a registration, meets the long refusal, and the
  // second meets the big page.
  for (const std::string fault : {"long-refusal", "big-page"}) {
    ASSERT_EQ(Control("fault", json{{"service", "pool"}, {"fault", fault}}).status, 200);
  }
  const Answer refusal = Register();
  EXPECT_EQ(refusal.status, 200);
  EXPECT_EQ(refusal.body["error"], "invalid_solution");
  // The refused epoch is written as kLongEpochDigits nines.
  EXPECT_EQ(refusal.body["message"], "Solution epoch " + std::string(kLongEpochDigits, '9') +
                                         " does not match current epoch 301");

  const auto page = Send(*client_, Endpoints().pool_url + "/api/mining/start", WorkerFields());
  EXPECT_EQ(page.status, 502);
  // The big page arrives whole: exactly kBigPageBytes, from the opening html tag to the closing
  // tag and newline.
  EXPECT_EQ(page.body.size(), kBigPageBytes);
  EXPECT_TRUE(page.body.starts_with("<html>"));
  EXPECT_TRUE(page.body.ends_with("</html>\n"));
}

TEST_F(LocalPoolTest, AWideAnswerIsTheServicesOwnAnswerPadded) {
  StartPool();
  ASSERT_EQ(Register().status, 200);
  // The pool and the assignment keep separate fault queues; the pool's wide fault covers two
  // answers.
  ASSERT_EQ(Control("fault", json{{"service", "pool"}, {"fault", "wide"}, {"count", 2}}).status,
            200);
  ASSERT_EQ(Control("fault", json{{"service", "assignment"}, {"fault", "wide"}}).status, 200);

  const Answer checkin = Register();
  ASSERT_EQ(checkin.status, 200);
  // A check-in answer has 11 members of its own, a credited submission 3 and an assignment 2, and
  // each arrives with kWideMembers pad members added.
  EXPECT_EQ(checkin.body.size(), kWideMembers + 11);
  EXPECT_EQ(checkin.body["message"], "Worker already registered");
  EXPECT_EQ(checkin.body["current_epoch"], 300);
  EXPECT_EQ(checkin.body["pad_000000"], 0);
  EXPECT_EQ(checkin.body["pad_299999"], 0);

  const Answer submitted = Submit(ForPool(testing::VectorSolutionOfTier("pool_share")));
  EXPECT_EQ(submitted.body["share_accepted"], true) << "the service judged the submission";
  EXPECT_EQ(submitted.body.size(), kWideMembers + 3);

  const Answer assigned =
      Call("POST", Endpoints().assignment_base_url + "/assign",
           json{{"pk", WorkerKey()}, {"worker", "rig-1"}, {"miner", "alice"}});
  EXPECT_EQ(assigned.body["node"]["endpoint"], Endpoints().pool_url);
  EXPECT_EQ(assigned.body.size(), kWideMembers + 2);

  // Two pool answers were padded, so the third registration comes back with its plain 11 members.
  EXPECT_EQ(Register().body.size(), 11u) << "only as many answers as asked for are padded";
  const auto injected = log_.WithMessage("Fault injected");
  ASSERT_EQ(injected.size(), 3u);
  // A wide fault is logged as not taking its request: the service still answers, so the padded
  // submission is judged once.
  EXPECT_EQ(injected[0]["takes_request"], false);
  EXPECT_EQ(log_.WithMessage("Solution judged").size(), 1u);
}

TEST_F(LocalPoolTest, AFaultForOnePathWaitsForARequestToIt) {
  StartPool();
  ASSERT_EQ(Control("fault", json{{"service", "pool"},
                                  {"fault", "server-error"},
                                  {"path", "/api/mining/submit"}})
                .status,
            200);
  // A fault bound to a path lets other paths through untouched and waits for a request to that
  // path.
  EXPECT_EQ(Register().status, 200);
  EXPECT_EQ(Call("GET", Endpoints().pool_url + "/api/mining/epoch").status, 200);
  const Answer submitted = Submit(ForPool(testing::VectorSolutionOfTier("pool_share")));
  EXPECT_EQ(submitted.status, 502);
  EXPECT_EQ(log_.WithMessage("Fault injected").at(0)["path"], "/api/mining/submit");
}

TEST_F(LocalPoolTest, AssignmentFaultsLeaveThePoolAlone) {
  StartPool();
  const std::string assign = Endpoints().assignment_base_url + "/assign";
  const json request = {{"pk", WorkerKey()}, {"worker", "rig-1"}, {"miner", "alice"}};
  ASSERT_EQ(Control("fault", json{{"service", "assignment"}, {"fault", "server-error"}}).status,
            200);
  // A pool request does not use the assignment's fault; the next assignment request gets 502, and
  // the one after it is served.
  EXPECT_EQ(Register().status, 200);
  EXPECT_EQ(Send(*client_, assign, request).status, 502);
  EXPECT_EQ(Call("POST", assign, request).body["status"], "ok");
}

TEST_F(LocalPoolTest, AStalledRequestDoesNotHoldTheShutdown) {
  StartPool();
  // A stall of 600000 ms, the largest allowed, would hold the request for ten minutes.
  ASSERT_EQ(Control("fault", json{{"service", "pool"}, {"fault", "stall"}, {"delay_ms", 600000}})
                .status,
            200);
  std::string error;
  std::thread stalled([&, url = Endpoints().pool_url + "/api/mining/start"] {
    error = Send(*client_, url, WorkerFields()).error;
  });
  while (log_.WithMessage("Fault injected").empty()) std::this_thread::sleep_for(5ms);
  // Destroying the pool must end the held request with a transport error rather than wait out the
  // delay.
  pool_.reset();
  stalled.join();
  EXPECT_FALSE(error.empty());
}

TEST_F(LocalPoolTest, FaultControlRefusesBadBodies) {
  StartPool();
  // Each body is refused: missing fault, unknown service, unknown fault, count 0, or a delay above
  // 600000 ms or below 0.
  for (const json& bad :
       {json{{"service", "pool"}}, json{{"service", "node"}, {"fault", "drop"}},
        json{{"service", "pool"}, {"fault", "explode"}},
        json{{"service", "pool"}, {"fault", "drop"}, {"count", 0}},
        json{{"service", "pool"}, {"fault", "stall"}, {"delay_ms", 600001}},
        json{{"service", "pool"}, {"fault", "stall"}, {"delay_ms", -5}}}) {
    EXPECT_EQ(Control("fault", bad).status, 400) << bad.dump();
  }
  EXPECT_EQ(Control("fault", json{{"service", "pool"}, {"fault", "explode"}}).body["error"],
            "fault must be one of drop, server-error, stall, malformed, long-refusal, wide, "
            "big-page");
  // A fault control without a body is refused too.
  EXPECT_EQ(Control("fault").status, 400);
  // The refused bodies queued nothing, so the next registration is served.
  EXPECT_EQ(Register().status, 200) << "nothing was queued";
}

TEST_F(LocalPoolTest, AnOutageTakesEveryPoolRequestUntilItEnds) {
  StartPool({"--http"});
  ASSERT_EQ(Register().status, 200);
  json submission = WorkerFields();
  submission["solution"] = ForPool(testing::VectorSolutionOfTier("pool_share"));
  const std::string assign = Endpoints().assignment_base_url + "/assign";
  const json assignment = {{"pk", WorkerKey()}, {"worker", "rig-1"}, {"miner", "alice"}};
  std::vector<base::HttpRequest> pool_requests;
  // The three pool paths on both listeners give six requests: index 1 is the epoch query over
  // HTTPS and index 5 the submission over plain HTTP.
  for (const std::string& base : {Endpoints().pool_url, Endpoints().pool_http_url}) {
    pool_requests.push_back(JsonRequest("POST", base + "/api/mining/start", WorkerFields()));
    pool_requests.push_back(JsonRequest("GET", base + "/api/mining/epoch", std::nullopt));
    pool_requests.push_back(JsonRequest("POST", base + "/api/mining/submit", submission));
  }
  const base::HttpRequest epoch_request = pool_requests[1];

  struct Case {
    std::string kind;
    int64_t status;  // 0: the connection closes without an answer
  };
  // Counts every request either outage takes; the pool's served counter is not reset between the
  // two kinds.
  int64_t taken = 0;
  for (const Case& c : {Case{"502", 502}, Case{"drop", 0}}) {
    SCOPED_TRACE(c.kind);
    const json begun = Control("outage", json{{"ms", 600000}, {"kind", c.kind}}).body;
    const json& outage = begun["faults"]["pool"]["outage"];
    EXPECT_EQ(outage["in_force"], true);
    EXPECT_EQ(outage["kind"], c.kind);
    // ms_left may already be a little below the 600000 asked for.
    EXPECT_GT(outage["ms_left"], 590000);
    EXPECT_LE(outage["ms_left"], 600000);
    // The outage belongs to the pool alone; the assignment still answers.
    EXPECT_EQ(begun["faults"]["assignment"]["outage"]["in_force"], false);

    for (const base::HttpRequest& request : pool_requests) {
      SCOPED_TRACE(request.url);
      const Exchange seen = Send(*client_, request);
      EXPECT_EQ(seen.status, c.status);
      EXPECT_EQ(seen.error.empty(), c.status != 0) << seen.error;
      EXPECT_EQ(seen.body.starts_with("<html>"), c.status != 0) << seen.body;
      ++taken;
    }
    EXPECT_EQ(Call("POST", assign, assignment).body["status"], "ok");

    // A new call replaces the end: the outage is over 50 ms from now.
    const json shortened = Control("outage", json{{"ms", 50}, {"kind", c.kind}}).body;
    EXPECT_LE(shortened["faults"]["pool"]["outage"]["ms_left"], 50);
    const auto give_up = std::chrono::steady_clock::now() + 10s;
    // Polls until the outage ends; every failed attempt was taken by the outage and is counted.
    Exchange polled = Send(*client_, epoch_request);
    while (polled.status != 200 && std::chrono::steady_clock::now() < give_up) {
      ++taken;
      std::this_thread::sleep_for(5ms);
      polled = Send(*client_, epoch_request);
    }
    ASSERT_EQ(polled.status, 200) << polled.error;
    // Once over, the outage reports not in force, 0 ms left, and served equal to every request
    // taken in both outages.
    EXPECT_EQ(State()["faults"]["pool"]["outage"],
              (json{{"in_force", false}, {"ms_left", 0}, {"served", taken}}));
  }

  const auto injected = log_.WithMessage("Fault injected");
  ASSERT_EQ(static_cast<int64_t>(injected.size()), taken);
  for (const json& record : injected) {
    EXPECT_EQ(record["fault"], "outage");
    EXPECT_EQ(record["service"], "pool");
    EXPECT_EQ(record["takes_request"], true);
  }
  // The third request of the first outage is the HTTPS submission.
  EXPECT_EQ(injected[2]["path"], "/api/mining/submit");
  EXPECT_TRUE(log_.WithMessage("Solution judged").empty()) << "no submission in the outage is judged";
  // After the outage the HTTP submission is judged and credited, and that is the only verdict
  // recorded.
  EXPECT_EQ(Send(*client_, pool_requests[5]).status, 200);
  EXPECT_EQ(State()["verdicts"], (json{{"share_credited", 1}}));
}

TEST_F(LocalPoolTest, OutageControlRefusesBadBodiesNamingTheMember) {
  StartPool();
  const std::string ms_error = "ms must be a whole number from 1 to 600000";
  const std::string kind_error = "kind must be 502 or drop";
  // ms is checked first, so a body without it reports ms even when its kind is valid; kind must be
  // the string "502" or "drop".
  const struct {
    json body;
    std::string error;
  } cases[] = {
      {json::object(), ms_error},
      {json{{"kind", "drop"}}, ms_error},
      {json{{"ms", 0}}, ms_error},
      {json{{"ms", 600001}}, ms_error},
      {json{{"ms", -5}}, ms_error},
      {json{{"ms", 1.5}}, ms_error},
      {json{{"ms", "100"}}, ms_error},
      {json{{"ms", 100}, {"kind", "503"}}, kind_error},
      {json{{"ms", 100}, {"kind", ""}}, kind_error},
      {json{{"ms", 100}, {"kind", 502}}, "kind must be a string"},
      {json::array(), "request body must be a JSON object"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const Answer answer = Control("outage", c.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body["error"], c.error);
  }
  // A bodiless outage control is refused too, and no outage is in force afterwards.
  EXPECT_EQ(Control("outage").status, 400);
  EXPECT_EQ(State()["faults"]["pool"]["outage"]["in_force"], false);
  EXPECT_EQ(Register().status, 200) << "no outage began";
}

TEST_F(LocalPoolTest, EpochTimerAdvancesTheEpoch) {
  // Starting at epoch 7 with a 20 ms timer, the loop polls until the epoch reaches 9 and gives up
  // after 10 s.
  StartPool({"--epoch", "7", "--epoch-interval-ms", "20"});
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  int64_t epoch = 7;
  while (epoch < 9 && std::chrono::steady_clock::now() < give_up) {
    epoch = Call("GET", Endpoints().pool_url + "/api/mining/epoch").body["current_epoch"];
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_GE(epoch, 9);
  const auto advanced = log_.WithMessage("Epoch advanced");
  ASSERT_GE(advanced.size(), 2u);
  // The first advance logged is the timer's, from 7 to 8.
  EXPECT_EQ(advanced[0]["reason"], "timer");
  EXPECT_EQ(advanced[0]["epoch"], 8);
}

TEST_F(LocalPoolTest, StartFailsClearlyAndKeepsEarlierSettings) {
  // An earlier deployment.json with the text {} must survive each failed start.
  const auto earlier = dir_ / "miner" / "deployment.json";
  std::filesystem::create_directories(earlier.parent_path());
  dir_.WriteFile("miner/deployment.json", "{}");
  // Two timing errors and a missing solver file given as name=path; each error is matched as a
  // substring.
  const struct {
    Args args;
    std::string error;
  } cases[] = {
      {{"--timings-ms", R"({"bogus":1})"}, "timings_ms.bogus: unknown key"},
      {{"--timings-ms", R"({"checkin_interval":0})"}, "timings_ms.checkin_interval: must be"},
      {{"--solver", "other=" + (dir_ / "missing").string()}, "failed to load solver file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Args args = FolderArgs();
    args.insert(args.end(), c.args.begin(), c.args.end());
    auto options = ParseOptions(args);
    ASSERT_TRUE(options) << options.error().Text();
    auto pool = LocalPool::Start(*options);
    ASSERT_FALSE(pool);
    EXPECT_NE(pool.error().Text().find(c.error), std::string::npos) << pool.error().Text();
    // A failed start leaves the earlier settings as they were and writes no ready file.
    EXPECT_EQ(ReadFile(earlier), "{}");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "state" / "ready.json"));
  }
  // The miner folder still holds only deployment.json.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(earlier.parent_path()),
                          std::filesystem::directory_iterator()),
            1)
      << "no temporary file is left behind";
}

}  // namespace
}  // namespace korvane::localpool
