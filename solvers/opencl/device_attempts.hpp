#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "base/result.hpp"
#include "common/attempt_search.hpp"
#include "opencl/cl_handles.hpp"
#include "opencl/device_discovery.hpp"
#include "opencl/product_path.hpp"
#include "opencl/program_cache.hpp"
#include "solver/seed_product.hpp"

namespace korvane::solveropencl {

// An attempt whose hash met the device's bar, with the product the device
// computed for it.
struct DeviceCandidate {
  uint64_t attempt = 0;
  solver::Tensor c{};
};

struct BatchResult {
  // In attempt order.
  std::vector<DeviceCandidate> candidates;
  // How many attempts met the bar; more than candidates.size() when some
  // did not fit the device's result buffer.
  uint64_t met_bar = 0;
};

// Runs batches of attempts of one seed. The search talks to devices only
// through this, so its tests can stand in for a device.
class AttemptBatches {
 public:
  virtual ~AttemptBatches() = default;
  // Attempts first .. first + count - 1 (numbers of the nonce walk).
  virtual base::Result<BatchResult> Run(uint64_t first, uint32_t count) = 0;
};

struct DeviceAttemptsSettings {
  // Attempts whose hash has fewer leading zero bits stay on the device.
  uint32_t min_zero_bits = 16;
  // Candidates one batch can bring back.
  uint32_t capacity = 64;
  // How the kernel multiplies; unset: the fastest the device has. Tests set
  // it to run each path's arithmetic on the CPU runtime.
  std::optional<ProductPath> product_path;
};

// The attempt kernel on one OpenCL device, for one seed.
class DeviceAttempts : public AttemptBatches {
 public:
  // Opens `device` and gets its program from `cache` (may be null) or by a
  // build. Errors name what failed, not the device: the caller knows it.
  static base::Result<std::unique_ptr<DeviceAttempts>> Open(const Device& device,
                                                            const solverprogram::Seed& seed,
                                                            const ProgramCache* cache,
                                                            const DeviceAttemptsSettings& settings);

  base::Result<BatchResult> Run(uint64_t first, uint32_t count) override;

  // Later batches work on `seed`: the device, its program and its buffers
  // serve one seed after another.
  base::Status SetSeed(const solverprogram::Seed& seed);

  bool ProgramFromCache() const { return program_from_cache_; }
  // The path the program was built for: the one asked for or chosen, or
  // kPlain where the device's compiler refused that.
  ProductPath Path() const { return product_path_; }
  // Why the freshly built program could not be cached, if it could not.
  const std::optional<base::Error>& CacheStoreError() const { return cache_store_error_; }

 private:
  DeviceAttempts() = default;

  // Work-items per attempt, as the kernel was compiled.
  size_t group_size_ = 0;
  DeviceAttemptsSettings settings_;
  ContextHandle context_;
  QueueHandle queue_;
  ProgramHandle program_;
  KernelHandle kernel_;
  BufferHandle job_;
  BufferHandle found_count_;
  BufferHandle found_;
  bool program_from_cache_ = false;
  ProductPath product_path_ = ProductPath::kPlain;
  std::optional<base::Error> cache_store_error_;
};

// The options the kernel is built with on every path (KernelBuildOptions
// adds the path's).
inline constexpr std::string_view kKernelBuildOptions = "-cl-std=CL1.2";

}  // namespace korvane::solveropencl
