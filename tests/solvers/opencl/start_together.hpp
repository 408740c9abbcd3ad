#pragma once

#include <latch>

#include "opencl/device_attempts.hpp"

namespace korvane::solveropencl {

// Waits at its first batch until `start` counts down, so that every device
// of a search surely takes part, however busy the machine.
class StartTogether : public AttemptBatches {
 public:
  StartTogether(AttemptBatches& inner, std::latch& start) : inner_(inner), start_(start) {}
  base::Result<BatchResult> Run(uint64_t first, uint32_t count) override {
    if (!started_) start_.arrive_and_wait();
    started_ = true;
    return inner_.Run(first, count);
  }

 private:
  AttemptBatches& inner_;
  std::latch& start_;
  bool started_ = false;
};

}  // namespace korvane::solveropencl
