/*
 * Sends a solution to the pool and turns whatever comes back into a SubmissionResult, paired with
 * the error that ended the call. SubmitSolution posts the encoded request and decodes the body. A
 * decoded answer goes to JudgeSubmissionAnswer, which sets success and, for refusals, the recovery
 * and restart flags through MarkRefusal. NoteAnswer then records the status, whether the answer is
 * final, and any Retry-After wait. Every return path goes through the finish lambda, so each call
 * is logged once by logSubmissionResult.
 */
#include "poolclient/submission.hpp"

#include "base/logger.hpp"
#include "base/retry_after.hpp"
#include "base/text.hpp"
#include "poolclient/client.hpp"
#include "poolclient/pool_api_error.hpp"

namespace korvane::poolclient {
namespace {

constexpr const char* kEpochMismatchText = "does not match current epoch";
constexpr const char* kPlainSuccessMessage = "Solution submitted successfully";

// Sets the flags a refusal asks for.
void MarkRefusal(const SolutionSubmissionResponse& answer, SubmissionResult& result) {
  // The two checks need different Error values, so at most one of them fires for an answer.
  if (answer.Error == "not_trainer") {
    result.RequiresRecovery = true;
    result.RequiresRestart = true;
    base::log::Warning("🔄 Node is not trainer - recovery mode and restart required");
  }
  if (IsEpochMismatch(answer)) {
    result.RequiresRestart = true;
    base::log::Warning("🔄 Solution epoch mismatch detected - restart required");
  }
}

// Notes the answer's status, whether it is final and the wait it asked for.
void NoteAnswer(const Response& resp, bool decoded, SubmissionResult& result) {
  result.StatusCode = resp.StatusCode;
  // A final answer needs both a readable body and a status such as 200 or 404; a decoded 503, or
  // any 429, stays open and the solution may be sent again.
  result.Definite = decoded && IsDefiniteStatus(resp.StatusCode);
  // An absent header leaves RetryAfter empty rather than a zero wait.
  if (!resp.RetryAfter.empty()) {
    result.RetryAfter = base::ParseRetryAfter(resp.RetryAfter, std::chrono::system_clock::now());
  }
}

}  // namespace

bool IsDefiniteStatus(int64_t statusCode) {
  // For example, 400 and 404 are final, while 408, 429, 500 and 503 are not.
  return statusCode < 500 && statusCode != 408 && statusCode != 429;
}

bool IsEpochMismatch(const SolutionSubmissionResponse& answer) {
  return answer.Error == "invalid_solution" &&
         answer.Message.find(kEpochMismatchText) != std::string::npos;
}

SubmissionResult JudgeSubmissionAnswer(std::shared_ptr<const SolutionSubmissionResponse> answer) {
  SubmissionResult result;
  // Acceptance rests on Error alone; ShareAccepted and TxHash only shape the log line.
  result.Success = IsAcceptance(answer->Error);
  if (!result.Success) {
    result.Error = base::Error("solution submission rejected: " + base::Clip(answer->Message));
    MarkRefusal(*answer, result);
  }
  result.Response = std::move(answer);
  return result;
}

SubmissionOutcome Client::SubmitSolution(const base::ContextPtr& ctx,
                                         const SolutionData& solution) const {
  base::log::Debug("Submitting solution: worker={}, miner={}, solution_len={}", workerName,
                   minerName, solution.SolutionBase58.size());
  const SolutionSubmissionRequest request{workerName, workerPK, minerName, solution.SolutionBase58};
  base::log::Debug("Submitting solution with body: {}", FormatRecord(request));

  SubmissionResult result;
  // finish captures result by reference and moves it out, so it must be the last use of result on
  // its path.
  auto finish = [&](std::optional<base::Error> error) {
    logSubmissionResult(result);
    return SubmissionOutcome{std::move(result), std::move(error)};
  };

  auto resp = makeRequest(ctx, "POST", "/api/mining/submit", EncodeJson(request));
  // No answer arrived, so StatusCode stays 0 and Definite stays false.
  if (!resp) {
    result.Error = base::Error::Wrap("solution submission request failed", resp.error());
    return finish(resp.error());
  }
  auto answer = std::make_shared<SolutionSubmissionResponse>();
  if (auto read = readResponseBody(*resp, [&](std::string_view body) { return DecodeJson(body, *answer); });
      !read) {
    result.Error = base::Error::Wrap("failed to parse submission response", read.error());
    // A refusal the pool spelled out in its error body is as final as one
    // in a regular answer.
    const bool decoded = read.error().As<PoolAPIError>() != nullptr;
    // Any other read failure, such as malformed JSON, keeps Definite false even under a 4xx
    // status.
    NoteAnswer(*resp, decoded, result);
    return finish(read.error());
  }
  base::log::Debug("Raw submission response: {}", base::Clip(FormatRecord(*answer)));

  // Assigning replaces the whole result, so NoteAnswer has to run after this, not before.
  result = JudgeSubmissionAnswer(std::move(answer));
  NoteAnswer(*resp, true, result);
  // On a refusal the returned error is a copy of result.Error; on acceptance it is empty.
  return finish(result.Error);
}

void Client::logSubmissionResult(const SubmissionResult& result) const {
  if (!result.Success) {
    auto entry = base::log::With("worker", workerName);
    entry.With("miner", minerName);
    if (result.Error) entry.WithError(*result.Error);
    entry.Error("❌ Solution submission failed");
    // Response is only set for a decoded answer, so transport and parse failures log no pool
    // message.
    if (result.Response && !result.Response->Message.empty()) {
      base::log::Error("Pool error: {}", base::Clip(result.Response->Message));
    }
    return;
  }
  // Only JudgeSubmissionAnswer sets Success, and it always stores the answer, so Response is set
  // here.
  const SolutionSubmissionResponse& answer = *result.Response;
  auto entry = base::log::With("worker", workerName);
  entry.With("miner", minerName);
  if (answer.ShareAccepted) {
    entry.With("type", "pool_share").Info("🎯 Pool share accepted - credited to your account");
  } else if (!answer.TxHash.empty()) {
    entry.With("tx_hash", base::Clip(answer.TxHash))
        .With("type", "network_solution")
        .Info("✅ Network solution submitted successfully");
  } else {
    entry.Info("✅ Solution submitted successfully");
  }
  // The message is skipped when it only repeats the standard success text.
  if (!answer.Message.empty() && answer.Message != kPlainSuccessMessage) {
    base::log::Info("Pool response: {}", base::Clip(answer.Message));
  }
}

}  // namespace korvane::poolclient
