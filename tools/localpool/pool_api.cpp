/*
 * Serves the three pool API routes on top of the shared PoolState and a SubmissionJudge. Start
 * reads the worker identity, registers it and answers with the current epoch's credentials. Submit
 * reads the same identity plus a solution, requires an earlier registration, judges the solution
 * against a snapshot of the current credentials, turns a repeat of a credited solution into a
 * duplicate refusal, then counts, logs and answers the verdict. A body that cannot be read gets
 * 400 and an unregistered worker gets 403. A judged submission always gets 200, with status
 * accepted or rejected.
 */
#include "localpool/pool_api.hpp"

#include <fmt/format.h>

#include "base/logger.hpp"
#include "crypto/base58.hpp"
#include "crypto/hex.hpp"
#include "localpool/json_exchange.hpp"
#include "solver/constants.hpp"

namespace korvane::localpool {
namespace {

using nlohmann::ordered_json;

// The top bit of a key's first byte marks the compressed encoding; a key without it is refused.
constexpr uint8_t kCompressedFlag = 0x80;

// Starts a log record that carries the three worker fields, so every record names the worker.
base::LogEntry WorkerEntry(const WorkerIdentity& worker) {
  return std::move(base::log::With("worker", worker.worker)
                       .With("worker_pk", worker.worker_pk)
                       .With("miner", worker.miner));
}

// Logs the refusal as a warning and answers with an error code and message pair.
void RefuseRequest(httplib::Response& response, int status, std::string_view error,
                   const std::string& message, std::string_view what) {
  base::log::With("error_type", error)
      .With("reason", message)
      .With("endpoint", what)
      .Warning("Request refused");
  ReplyJson(response, status, {{"error", error}, {"message", message}});
}

// The worker fields every pool request carries; the key must be a
// compressed G1 public key.
base::Result<WorkerIdentity> ReadWorker(const nlohmann::json& body) {
  // Each of the three fields is read with OptionalString and written through its pointer. The
  // first failure ends the read.
  WorkerIdentity worker;
  for (auto [key, target] :
       {std::pair{"worker", &worker.worker}, std::pair{"worker_pk", &worker.worker_pk},
        std::pair{"miner", &worker.miner}}) {
    auto value = OptionalString(body, key);
    if (!value) return base::Fail(value.error());
    *target = *value;
  }
  auto key = crypto::DecodeBase58(worker.worker_pk);
  // The key must decode from Base58 to exactly kPublicKeySize bytes with the compressed flag set.
  if (!key || key->size() != kPublicKeySize || ((*key)[0] & kCompressedFlag) == 0) {
    return base::Fail("worker_pk must be a Base58 compressed BLS12-381 G1 public key");
  }
  return worker;
}

ordered_json RegistrationAnswer(const WorkerIdentity& worker, const EpochCredentials& credentials,
                                bool first, bool legacy_credentials) {
  // Legacy mode changes only the key names; the values are the same signer pair.
  const char* pk_key = legacy_credentials ? "trainer_pk" : "signer_pk";
  const char* pop_key = legacy_credentials ? "trainer_pop" : "signer_pop";
  // ordered_json keeps the fields in the order written here.
  return {{"message", first ? "Worker registered" : "Worker already registered"},
          {"status", "active"},
          {"current_epoch", credentials.epoch},
          {"solution_size", solver::SolutionSize},
          {pk_key, credentials.signer_pk},
          {pop_key, credentials.signer_pop},
          {"computor_pk", credentials.computor_pk},
          {"segment_vr_hash", credentials.segment_vr_hash},
          {"worker", worker.worker},
          {"worker_pk", worker.worker_pk},
          {"miner", worker.miner}};
}

void HandleStart(PoolState& state, bool legacy_credentials, const httplib::Request& request,
                 httplib::Response& response) {
  auto body = ParseJsonObject(request.body);
  // A body that fails to parse becomes the worker error, so a single refusal path covers both
  // cases.
  auto worker = body ? ReadWorker(*body) : base::Result<WorkerIdentity>(base::Fail(body.error()));
  if (!worker)
    return RefuseRequest(response, 400, "invalid_request", worker.error().Text(), "start");
  // Registration is keyed by worker_pk. A second start with the same key replaces the stored
  // identity and is answered "Worker already registered".
  const bool first = state.Register(*worker);
  const EpochCredentials credentials = state.Current();
  WorkerEntry(*worker)
      .With("epoch", credentials.epoch)
      .Info("{}", first ? "Worker registered" : "Worker checked in");
  ReplyJson(response, 200, RegistrationAnswer(*worker, credentials, first, legacy_credentials));
}

// An empty WireError means accepted. tx_hash is added only when present, and share_accepted is
// true only for ShareCredited.
ordered_json SubmissionAnswer(const Judgement& judgement) {
  const std::string_view error = WireError(judgement.verdict);
  if (!error.empty()) {
    return {{"error", error}, {"message", judgement.message}, {"status", "rejected"}};
  }
  ordered_json answer = {{"message", judgement.message}, {"status", "accepted"}};
  if (!judgement.tx_hash.empty()) answer["tx_hash"] = judgement.tx_hash;
  answer["share_accepted"] = judgement.verdict == Verdict::ShareCredited;
  return answer;
}

void LogJudgement(const WorkerIdentity& worker, const Judgement& judgement, int64_t current_epoch) {
  auto entry = WorkerEntry(worker);
  entry.With("verdict", VerdictName(judgement.verdict))
      .With("tier", judgement.tier)
      .With("epoch", current_epoch)
      .With("reason", judgement.message)
      .With("credentials_match", judgement.credentials_match);
  if (judgement.solution_epoch) entry.With("solution_epoch", *judgement.solution_epoch);
  // Solution details are logged only when the judgement carries a solution.
  if (!judgement.solution.empty()) {
    entry.With("difficulty", judgement.difficulty)
        .With("hash_prefix", judgement.hash_prefix)
        .With("solution_hash", judgement.solution_hash)
        .With("solution_hex", crypto::EncodeHex(judgement.solution));
  }
  if (!judgement.tx_hash.empty()) entry.With("tx_hash", judgement.tx_hash);
  entry.Info("Solution judged");
}

void HandleSubmit(PoolState& state, const SubmissionJudge& judge, const httplib::Request& request,
                  httplib::Response& response) {
  auto body = ParseJsonObject(request.body);
  auto worker = body ? ReadWorker(*body) : base::Result<WorkerIdentity>(base::Fail(body.error()));
  // When the body fails, the solution defaults to empty so that the worker error is the one
  // reported.
  auto solution = body ? OptionalString(*body, "solution") : base::Result<std::string>("");
  if (!worker || !solution) {
    state.CountVerdict("malformed_request");
    const auto& error = !worker ? worker.error() : solution.error();
    return RefuseRequest(response, 400, "invalid_request", error.Text(), "submit");
  }
  // Registration is checked by worker_pk alone; the worker and miner names are not compared.
  if (!state.IsRegistered(worker->worker_pk)) {
    state.CountVerdict("not_registered");
    return RefuseRequest(response, 403, "not_registered", "worker is not registered", "submit");
  }
  // One snapshot serves both judging and logging, even if the epoch advances meanwhile.
  const EpochCredentials current = state.Current();
  // One pending not_trainer answer is consumed for each submission that gets this far.
  Judgement judgement = judge.Judge(*solution, current, state.TakeNotTrainer());
  // A re-sent solution gets a definite refusal rather than a second credit,
  // even after the epoch has moved on; "not_trainer" still refuses anything.
  if (judgement.verdict != Verdict::NotTrainer && !judgement.solution_hash.empty() &&
      state.CreditedBefore(judgement.solution_hash, Credits(judgement.verdict))) {
    RefuseAsDuplicate(judgement);
  }
  // Counted after any duplicate rewrite, so the counts show the verdict actually sent.
  state.CountVerdict(VerdictName(judgement.verdict));
  LogJudgement(*worker, judgement, current.epoch);
  ReplyJson(response, 200, SubmissionAnswer(judgement));
}

}  // namespace

// The handlers keep references to state and judge, which must outlive the server.
void AddPoolRoutes(httplib::Server& server, PoolState& state, const SubmissionJudge& judge,
                   bool legacy_credentials) {
  server.Post("/api/mining/start", [&state, legacy_credentials](const httplib::Request& request,
                                                                httplib::Response& response) {
    HandleStart(state, legacy_credentials, request, response);
  });
  server.Get("/api/mining/epoch", [&state](const httplib::Request&, httplib::Response& response) {
    // Needs no registration; only the epoch number is read.
    const int64_t epoch = state.Current().epoch;
    base::log::With("epoch", epoch).Debug("Epoch requested");
    ReplyJson(response, 200, {{"current_epoch", epoch}});
  });
  server.Post("/api/mining/submit",
              [&state, &judge](const httplib::Request& request, httplib::Response& response) {
                HandleSubmit(state, judge, request, response);
              });
}

}  // namespace korvane::localpool
