/*
 * Registers the worker with the pool and reports what it learned. RegisterWorker posts the worker
 * name, key and miner name to the start endpoint and decodes the answer into a shared response. It
 * then copies credentials from the nested data object or the top level, and fills in the epoch by
 * calling GetEpoch when the answer lacks one. Every exit passes through one closure that logs the
 * result and pairs it with the cause of failure. The logging picks its wording by registration
 * context and by whether the pool said the worker was already registered.
 */
#include "poolclient/registration.hpp"

#include "base/logger.hpp"
#include "base/text.hpp"
#include "poolclient/client.hpp"

namespace korvane::poolclient {
namespace {

constexpr const char* kAlreadyRegistered = "Worker already registered";
constexpr size_t kProofPreviewLength = 8;

// The epoch is not copied here; RegisterWorker sets it separately, from the answer or from
// GetEpoch.
void TakeCredentials(const WorkerRegistrationData& source, RegistrationResult& result) {
  result.TrainerPK = source.TrainerPK;
  result.TrainerPOP = source.TrainerPOP;
  result.SignerPK = source.SignerPK;
  result.SignerPOP = source.SignerPOP;
  result.ComputorPK = source.ComputorPK;
  result.SegmentVRHash = source.SegmentVRHash;
}

// A 12-character proof becomes its first 8 characters plus "..."; one of 8 or fewer is returned
// whole.
std::string PreviewProof(const std::string& proof) {
  if (proof.size() <= kProofPreviewLength) return proof;
  return proof.substr(0, kProofPreviewLength) + "...";
}

}  // namespace

RegistrationOutcome Client::RegisterWorker(const base::ContextPtr& ctx,
                                           const RegistrationContext& context) const {
  const WorkerRegistrationRequest request{workerName, workerPK, minerName};
  base::log::Debug("Registering worker {} (miner: {}) in context: {}", workerName, minerName, context);

  RegistrationResult result;
  result.Context = context;
  // Captures result by reference and moves it out, so each path must call finish exactly once and
  // make no later use of result; logging happens before the move.
  auto finish = [&](std::optional<base::Error> error) {
    logRegistrationResult(result);
    return RegistrationOutcome{std::move(result), std::move(error)};
  };

  auto resp = makeRequest(ctx, "POST", "/api/mining/start", EncodeJson(request));
  if (!resp) {
    // result.Error names the failed step, while the returned error is the raw cause from
    // makeRequest.
    result.Error = base::Error::Wrap("registration request failed", resp.error());
    return finish(resp.error());
  }
  auto answer = std::make_shared<WorkerRegistrationResponse>();
  // The answer is held by shared_ptr so result.Data can keep it after this call returns.
  if (auto read = readResponseBody(*resp, [&](std::string_view body) { return DecodeJson(body, *answer); });
      !read) {
    result.Error = base::Error::Wrap("failed to parse registration response", read.error());
    return finish(read.error());
  }
  base::log::Debug("Raw registration response: {}", base::Clip(FormatRecord(*answer)));

  result.Data = answer;
  // A rejection still keeps Data, so callers can inspect the decoded answer; its error text comes
  // from the pool's message.
  if (!IsAcceptance(answer->Error)) {
    result.Error = base::Error("registration rejected: " + base::Clip(answer->Message));
    return finish(result.Error);
  }

  // The nested data object is preferred; without one, the answer's own top-level fields are read
  // as the registration data.
  const WorkerRegistrationData& source = answer->Data ? *answer->Data : *answer;
  result.Success = true;
  TakeCredentials(source, result);
  // A present epoch is used even when it is 0; only an absent one triggers the separate request.
  if (source.CurrentEpoch) {
    result.Epoch = *source.CurrentEpoch;
    return finish(std::nullopt);
  }
  if (context == kStartupRegistration || context == kCheckinRegistration) {
    base::log::Info("No epoch in registration response, getting it separately");
  }
  // Uses the same context as the registration. A failure here sets Success back to false, but the
  // credentials already copied stay in the result.
  auto epoch = GetEpoch(ctx);
  if (!epoch) {
    result.Success = false;
    result.Error = base::Error::Wrap("failed to get epoch after registration", epoch.error());
    return finish(epoch.error());
  }
  result.Epoch = epoch->Epoch;
  return finish(std::nullopt);
}

base::Result<EpochResult> Client::GetEpoch(const base::ContextPtr& ctx) const {
  base::log::Debug("Getting current epoch from pool");
  auto resp = makeRequest(ctx, "GET", "/api/mining/epoch", std::nullopt);
  if (!resp) return base::Fail(base::Error::Wrap("epoch request failed", resp.error()));
  EpochResponse answer;
  if (auto read = readResponseBody(*resp, [&](std::string_view body) { return DecodeJson(body, answer); });
      !read) {
    return base::Fail(base::Error::Wrap("failed to parse epoch response", read.error()));
  }
  // Unlike registration, "ok" here is a refusal like any other non-empty error.
  if (!answer.Error.empty()) return base::Fail("epoch request rejected: " + base::Clip(answer.Message));
  // A missing field is a failure of its own, distinct from a reported epoch of 0.
  if (!answer.CurrentEpoch) return base::Fail("epoch response missing current_epoch field");
  base::log::Debug("Current epoch: {}", *answer.CurrentEpoch);
  return EpochResult{*answer.CurrentEpoch};
}

void Client::logRegistrationResult(const RegistrationResult& result) const {
  if (!result.Success) {
    base::log::Error("Worker registration failed ({}): {}", result.Context,
                     result.Error ? result.Error->Text() : std::string());
    return;
  }
  // An exact match on the pool's message decides whether the worker counts as already registered.
  const bool already_registered = result.Data && result.Data->Message == kAlreadyRegistered;
  // A check-in that finds the worker already registered logs only at debug. Any other successful
  // check-in means the pool registered the worker anew, so its credentials are logged.
  if (result.Context == kCheckinRegistration) {
    if (already_registered) {
      base::log::Debug("Worker check-in successful. Epoch: {}", result.Epoch);
      return;
    }
    base::log::Info("Worker re-registered during check-in");
    logTrainerCredentials(result, "Trainer credentials updated during check-in");
  } else if (result.Context == kStartupRegistration) {
    if (already_registered) {
      base::log::Info("Worker reconnected for mining - resuming operations");
    } else {
      base::log::Info("Worker registered successfully - starting mining operations");
    }
    logTrainerCredentials(result, "Using trainer credentials from pool");
  } else {
    base::log::Info("Worker registration successful ({})", result.Context);
    logTrainerCredentials(result, "Trainer credentials obtained");
  }
}

void Client::logTrainerCredentials(const RegistrationResult& result, std::string_view prefix) const {
  // Signer credentials are preferred when both signer texts are set. ComputorPK is shown only when
  // it differs from the signer key.
  const bool signer = !result.SignerPK.empty() && !result.SignerPOP.empty();
  const bool trainer = !result.TrainerPK.empty() && !result.TrainerPOP.empty();
  if (!signer && !trainer) {
    base::log::Warning("{}: no valid credentials received from pool", prefix);
    return;
  }
  const std::string& pk = signer ? result.SignerPK : result.TrainerPK;
  const std::string preview = PreviewProof(signer ? result.SignerPOP : result.TrainerPOP);
  const char* kind = signer ? "signer" : "trainer";
  const char* naming = signer ? "dynamic" : "legacy";
  if (signer && !result.ComputorPK.empty() && result.ComputorPK != result.SignerPK) {
    base::log::Debug("{}: {}_pk={}, {}_pop={}, computor_pk={} (API: {})", prefix, kind,
                     base::Clip(pk), kind, preview, base::Clip(result.ComputorPK), naming);
  } else {
    base::log::Debug("{}: {}_pk={}, {}_pop={} (API: {})", prefix, kind, base::Clip(pk), kind,
                     preview, naming);
  }
}

}  // namespace korvane::poolclient
