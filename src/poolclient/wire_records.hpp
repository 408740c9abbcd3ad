#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace korvane::poolclient {

// The JSON records of the pool API. Requests are written compactly with their
// keys in the listed order, every key present. In responses every key is
// optional, unknown keys are ignored, null counts as absent, and a key with a
// value of the wrong type (or an integer outside 64 bits) fails decoding.

// Body of POST "/api/mining/start".
struct WorkerRegistrationRequest {
  std::string Worker;    // "worker"
  std::string WorkerPK;  // "worker_pk"
  std::string Miner;     // "miner"
};

// Body of POST "/api/mining/submit".
struct SolutionSubmissionRequest {
  std::string Worker;    // "worker"
  std::string WorkerPK;  // "worker_pk"
  std::string Miner;     // "miner"
  std::string Solution;  // "solution": Base58 text of the encrypted solution
};

// The "data" object of a registration answer.
struct WorkerRegistrationData {
  std::optional<int64_t> CurrentEpoch;  // "current_epoch"
  std::optional<int64_t> SolutionSize;  // "solution_size"
  std::string Status;                   // "status"
  std::string TrainerPK;                // "trainer_pk"
  std::string TrainerPOP;               // "trainer_pop"
  std::string SignerPK;                 // "signer_pk"
  std::string SignerPOP;                // "signer_pop"
  std::string ComputorPK;               // "computor_pk"
  std::string WorkerPK;                 // "worker_pk"
  std::string Worker;                   // "worker"
  std::string Miner;                    // "miner"
  std::string SegmentVRHash;            // "segment_vr_hash"
};

// Answer to POST "/api/mining/start". When Data is present, credentials and
// epoch come from it instead of the top level.
struct WorkerRegistrationResponse : WorkerRegistrationData {
  std::string Error;    // "error": empty or "ok" means accepted
  std::string Message;  // "message"
  std::shared_ptr<const WorkerRegistrationData> Data;  // "data"
};

// Answer to GET "/api/mining/epoch".
struct EpochResponse {
  std::string Error;                    // "error"
  std::string Message;                  // "message"
  std::optional<int64_t> CurrentEpoch;  // "current_epoch"
};

// Answer to POST "/api/mining/submit".
struct SolutionSubmissionResponse {
  std::string Error;           // "error": empty or "ok" means accepted
  std::string Message;         // "message"
  std::string Status;          // "status"
  std::string TxHash;          // "tx_hash"
  bool ShareAccepted = false;  // "share_accepted"
};

// Read from the body of any failed HTTP status.
struct ErrorResponse {
  std::string Error;    // "error"
  std::string Message;  // "message"
};

// The "error" of a registration or submission answer that means accepted:
// empty or exactly "ok".
inline bool IsAcceptance(const std::string& error) { return error.empty() || error == "ok"; }

std::string EncodeJson(const WorkerRegistrationRequest& request);
std::string EncodeJson(const SolutionSubmissionRequest& request);

// Each fills `record` from a JSON object text or gives why it cannot.
base::Status DecodeJson(std::string_view text, WorkerRegistrationResponse& record);
base::Status DecodeJson(std::string_view text, EpochResponse& record);
base::Status DecodeJson(std::string_view text, SolutionSubmissionResponse& record);
base::Status DecodeJson(std::string_view text, ErrorResponse& record);

// The "{Field:value Field:value}" form of a record for log lines; an absent
// value prints as <nil>.
std::string FormatRecord(const SolutionSubmissionRequest& record);
std::string FormatRecord(const WorkerRegistrationResponse& record);
std::string FormatRecord(const SolutionSubmissionResponse& record);

}  // namespace korvane::poolclient
