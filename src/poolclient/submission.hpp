#pragma once

#include <memory>
#include <optional>
#include <string>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "poolclient/wire_records.hpp"

namespace korvane::poolclient {

struct SolutionData {
  // Base58 text of the 1264-byte ciphertext of a validated solution.
  std::string SolutionBase58;
};

// What one submission found out.
struct SubmissionResult {
  bool Success = false;
  std::shared_ptr<const SolutionSubmissionResponse> Response;  // the decoded answer, if any
  std::optional<base::Error> Error;
  // The pool says this node is not the trainer: node assignment must recover.
  bool RequiresRecovery = false;
  // Mining must restart (node not trainer, or the solution's epoch is stale).
  bool RequiresRestart = false;
  // The pool's answer is final, accepting or refusing: a decoded answer
  // under a status below 500 other than 408 and 429. A transport failure or
  // time-out, one of those statuses, or a body that cannot be read leaves
  // the solution's fate open, and it may be sent again.
  bool Definite = false;
  // The HTTP status of the answer; 0 when none arrived.
  int64_t StatusCode = 0;
  // The wait the pool asked for with Retry-After, when it did.
  std::optional<base::Duration> RetryAfter;
};

// Whether an answer under `statusCode` that could be decoded is final.
bool IsDefiniteStatus(int64_t statusCode);

// True for the refusal "invalid_solution" whose message says the solution's
// epoch does not match the current one.
bool IsEpochMismatch(const SolutionSubmissionResponse& answer);

// What a decoded answer to a submission means: accepted, or refused with the
// error and the recovery and restart flags the refusal asks for (each flag
// set is logged).
SubmissionResult JudgeSubmissionAnswer(std::shared_ptr<const SolutionSubmissionResponse> answer);

// SubmitSolution gives a result on every path, and beside it the error that
// ended the call: the cause as the failing step gave it for transport and
// HTTP failures, result.Error for a refusal, none on success.
struct SubmissionOutcome {
  SubmissionResult result;
  std::optional<base::Error> error;
};

}  // namespace korvane::poolclient
