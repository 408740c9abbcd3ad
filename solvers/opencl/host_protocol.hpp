#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "common/attempt_search.hpp"
#include "crypto/blake3.hpp"
#include "opencl/device_search.hpp"
#include "opencl/host_proof.hpp"

namespace korvane::solveropencl {

// One run a client hands the device host: the key of the host it means
// (see HostKey), its challenge and its proof (see host_proof.hpp), the seed
// and the run's limits.
struct HostRequest {
  crypto::Blake3Digest host_key{};
  Challenge challenge{};
  Proof run_proof{};
  solverprogram::Seed seed{};
  // From the request's arrival; no attempt starts after it.
  int64_t timeout_ms = 0;
  bool stop_at_solution = true;
  uint64_t max_attempts = 0;  // 0: no limit
};

// What the host sends back: that it is busy with another run; or, while the
// run goes on (once when it takes the run, then after every batch), how far
// it got (`progress`, never with a solution); or the run's outcome.
struct HostResponse {
  // The host's proof for the run's challenge; none (zeros) in a busy
  // answer, which is given before the request is read.
  Proof host_proof{};
  bool busy = false;
  bool progress = false;
  DeviceSearchOutcome outcome;
  // When the devices began the first batch, from the request's arrival.
  std::optional<int64_t> first_batch_started_us;
};

// The client's one-byte message that asks the host to stop the run.
inline constexpr char kStopRun = 'S';

// Names the protocol and its version; a change to the messages changes it.
inline constexpr std::string_view kHostProtocolTag = "KOH3";

// Messages as they travel: the 4-byte tag, the
// payload's length (4 bytes), then the payload; integers little-endian.
std::string EncodeRequest(const HostRequest& request);
std::string EncodeResponse(const HostResponse& response);
// Every field checked: a frame of another version, of the wrong length, or
// holding counts beyond their bounds is refused.
base::Result<HostRequest> DecodeRequest(std::string_view frame);
base::Result<HostResponse> DecodeResponse(std::string_view frame);

// The bytes a frame needs in all, once its first 8 have come; an error when
// they do not start a frame of this version or announce too much.
base::Result<size_t> FrameLength(std::string_view head);
inline constexpr size_t kFrameHeadBytes = 8;

}  // namespace korvane::solveropencl
