#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/duration.hpp"
#include "base/error.hpp"
#include "common/attempt_search.hpp"
#include "opencl/device_attempts.hpp"

namespace korvane::solveropencl {

// How many attempts a device gets at once. A GPU needs many attempts per
// launch to be busy; a stop (time-out, SIGTERM) waits for the batches under
// way, so a batch should not take long either.
struct BatchSizing {
  // Attempts in a device's first batch, before its speed is known.
  uint32_t first = 4;
  uint32_t most = 1u << 18;
  // What a batch should take once the device's speed is known.
  base::Duration target = std::chrono::milliseconds(100);
};

struct SearchDevice {
  AttemptBatches* batches = nullptr;
  std::string label;  // names the device in errors
  // Attempts in its first batch, when an earlier search on it knows its
  // speed; 0 for BatchSizing::first.
  uint32_t first_batch = 0;
};

struct DeviceSearchOutcome {
  // The solution, attempts made (in finished batches) and Freivalds counts.
  solverprogram::SearchOutcome search;
  // Attempts made by each device, in the order given.
  std::vector<uint64_t> device_attempts;
  // Candidates a device brought back whose hash, computed again on the
  // host, has fewer than 16 leading zero bits: a device that computes wrong.
  uint64_t rejected_candidates = 0;
  // Candidates that met the bar but did not fit a device's result buffer.
  uint64_t lost_candidates = 0;
  // When a device was handed the first batch: its idle start ends there.
  std::optional<base::Clock::time_point> first_batch_started;
  // When the first batch came back from a device; some drivers finish
  // compiling a kernel only on its first launch.
  std::optional<base::Clock::time_point> first_batch_done;
  // The size each device's next batch would have had, in the order given:
  // a later search on the same devices starts there.
  std::vector<uint32_t> next_batch_sizes;
  // A device failed; the search stopped.
  std::optional<base::Error> error;
};

// Sees the outcome so far after every batch, while the search waits.
using BatchObserver = std::function<void(const DeviceSearchOutcome& so_far)>;

// Walks the nonce of `seed` on all `devices` at once: each takes the next
// batch of attempt numbers in turn, so together they cover the numbers from
// 0 upwards. Every candidate a device brings back is judged on the host with
// the miner's own checks before it counts. After a solution no batch starts;
// the batches under way finish, and the solution kept is the one with the
// lowest attempt number, which is the one a search in order finds first.
// `limits.level` is not used; `limits.progress` and `after_batch` are called
// after each batch. A batch cut short by `limits.max_attempts` does not
// change the size the device's next batch would have.
DeviceSearchOutcome SearchOnDevices(const solverprogram::Seed& seed,
                                    std::span<const SearchDevice> devices,
                                    const solverprogram::SearchLimits& limits,
                                    const BatchSizing& sizing = {},
                                    const BatchObserver& after_batch = {});

}  // namespace korvane::solveropencl
