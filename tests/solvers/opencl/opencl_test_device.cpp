/*
 * Gives the tests one OpenCL device and one kernel cache, each set up once on first use through
 * function-local statics, and opens that device for a seed with both. Any failure becomes an
 * exception, so a machine without a device stops the test at once.
 */
#include "opencl_test_device.hpp"

#include <stdexcept>

namespace korvane::solveropencl {

const Device& TestDevice() {
  static const Device device = [] {
    // kAll admits the CPU runtime, so a machine without a GPU still has a device to test on.
    auto devices = DiscoverDevices(DeviceKinds::kAll);
    if (!devices || devices->empty()) {
      throw std::runtime_error("no OpenCL device: install pocl-opencl-icd (scripts/setup)");
    }
    return devices->front();
  }();
  return device;
}

const ProgramCache& SharedTestCache() {
  static const ProgramCache cache = ProgramCache::Open(KORVANE_TEST_OPENCL_CACHE_DIR).value();
  return cache;
}

std::unique_ptr<DeviceAttempts> OpenTestDevice(const solverprogram::Seed& seed,
                                               const DeviceAttemptsSettings& settings) {
  auto attempts = DeviceAttempts::Open(TestDevice(), seed, &SharedTestCache(), settings);
  if (!attempts) throw std::runtime_error(attempts.error().Text());
  return std::move(*attempts);
}

}  // namespace korvane::solveropencl
