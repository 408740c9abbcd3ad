/*
 * Answers worker assignment requests over HTTP with either a node endpoint or a refusal, depending
 * on a shared AssignmentState that other code can change while the server runs.
 * AddAssignmentRoutes registers HandleAssign for this. HandleAssign checks the JSON body with
 * ReadRequest, logs the request fields and reads one Snapshot of the state. It then replies 400,
 * 403 or 200 through ReplyJson.
 */
#include "localpool/assignment_service.hpp"

#include <fmt/format.h>

#include "base/logger.hpp"
#include "crypto/base58.hpp"
#include "localpool/credentials.hpp"
#include "localpool/json_exchange.hpp"

namespace korvane::localpool {
namespace {

constexpr const char* kPoolID = "local";
constexpr const char* kPoolName = "korvane-localpool";

struct AssignmentRequest {
  std::string pk, worker, miner, pool_id, pool_name;
};

// Each of the five fields is read with OptionalString, and any error from it rejects the request.
// pk is the only field checked further: it must Base58-decode to exactly kPublicKeySize bytes.
base::Result<AssignmentRequest> ReadRequest(const std::string& text) {
  auto body = ParseJsonObject(text);
  if (!body) return base::Fail(body.error());
  AssignmentRequest request;
  for (auto [key, target] :
       {std::pair{"pk", &request.pk}, std::pair{"worker", &request.worker},
        std::pair{"miner", &request.miner}, std::pair{"pool_id", &request.pool_id},
        std::pair{"pool_name", &request.pool_name}}) {
    auto value = OptionalString(*body, key);
    if (!value) return base::Fail(value.error());
    *target = *value;
  }
  auto key = crypto::DecodeBase58(request.pk);
  if (!key || key->size() != kPublicKeySize) {
    return base::Fail("pk must be a Base58 BLS12-381 G1 public key");
  }
  return request;
}

void Refuse(httplib::Response& response, int status, std::string_view error,
            std::string_view message) {
  ReplyJson(response, status, {{"status", "error"}, {"error", error}, {"message", message}});
}

void HandleAssign(const AssignmentState& state, const httplib::Request& http_request,
                  httplib::Response& response) {
  auto request = ReadRequest(http_request.body);
  if (!request) {
    base::log::With("reason", request.error().Text()).Warning("Assignment request refused");
    return Refuse(response, 400, "invalid_request", request.error().Text());
  }
  auto entry = base::log::With("worker", request->worker)
                   .With("pk", request->pk)
                   .With("miner", request->miner)
                   .With("pool_id", request->pool_id)
                   .With("pool_name", request->pool_name);
  // One Snapshot gives the refusal flag and the URL from the same locked read, so a concurrent
  // SetNodeURL or SetRefused cannot mix old and new values in one reply.
  const auto snapshot = state.Get();
  if (snapshot.refused) {
    entry.Info("Assignment refused");
    return Refuse(response, 403, "no_assignment", "worker is not assigned to any node");
  }
  entry.With("endpoint", snapshot.node_url).Info("Node assigned");
  ReplyJson(response, 200,
            {{"status", "ok"},
             {"node",
              {{"endpoint", snapshot.node_url}, {"pool_id", kPoolID}, {"pool_name", kPoolName}}}});
}

}  // namespace

// Every accessor holds mutex_, because HTTP handler threads read the state while control requests
// change it.
void AssignmentState::SetNodeURL(std::string url) {
  std::lock_guard lock(mutex_);
  node_url_ = std::move(url);
}

void AssignmentState::SetRefused(bool refused) {
  std::lock_guard lock(mutex_);
  refused_ = refused;
}

// Returns copies, so callers use the values after the lock is released.
AssignmentState::Snapshot AssignmentState::Get() const {
  std::lock_guard lock(mutex_);
  return {node_url_, refused_};
}

nlohmann::json AssignmentState::Summary() const {
  const auto snapshot = Get();
  return {{"node_url", snapshot.node_url}, {"assignment_refused", snapshot.refused}};
}

void AddAssignmentRoutes(httplib::Server& server, AssignmentState& state) {
  server.Post(fmt::format("{}/assign", kAssignmentBasePath),
              [&state](const httplib::Request& request, httplib::Response& response) {
                HandleAssign(state, request, response);
              });
}

}  // namespace korvane::localpool
