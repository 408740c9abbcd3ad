// The attempt kernel on the CPU OpenCL runtime against the CPU kernels and
// the shared vectors.
#include "opencl/device_attempts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <latch>

#include "crypto/hex.hpp"
#include "crypto/random.hpp"
#include "opencl/attempt_kernel_source.hpp"
#include "opencl/device_program.hpp"
#include "opencl/device_search.hpp"
#include "opencl_test_device.hpp"
#include "solvers/common/vector_seeds.hpp"
#include "start_together.hpp"
#include "support/temp_dir.hpp"

namespace korvane::solveropencl {
namespace {

using solverprogram::AttemptSeed;
using solverprogram::Seed;
using solverprogram::VectorSeed;

Seed RandomSeed() {
  Seed seed;
  EXPECT_TRUE(crypto::FillRandom(seed).has_value());
  return seed;
}

// Every attempt of a batch comes back with the product the CPU computes.
void ExpectCpuProducts(const Seed& seed, uint64_t first, uint32_t count) {
  SCOPED_TRACE("seed " + crypto::EncodeHex(seed) + " from attempt " + std::to_string(first));
  auto device = OpenTestDevice(seed, {.min_zero_bits = 0, .capacity = count});
  auto batch = device->Run(first, count);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  EXPECT_EQ(batch->met_bar, count);
  ASSERT_EQ(batch->candidates.size(), count);
  for (uint32_t n = 0; n < count; ++n) {
    EXPECT_EQ(batch->candidates[n].attempt, first + n);
    EXPECT_EQ(batch->candidates[n].c, solver::ComputeSeedProduct(AttemptSeed(seed, first + n)))
        << "attempt " << first + n;
  }
}

TEST(DeviceAttemptsTest, ProductsEqualTheCpuKernelsForVectorAndRandomSeeds) {
  for (const auto& vector : testing::TestVectors()["solutions"]) ExpectCpuProducts(VectorSeed(vector), 0, 2);
  ExpectCpuProducts(RandomSeed(), 0, 3);
  // Far into the walk: the attempt number's high word reaches the device.
  ExpectCpuProducts(RandomSeed(), (uint64_t{1} << 32) - 1, 2);
  // The nonce carries from its first 32-bit word through the second into
  // the third.
  Seed carrying = RandomSeed();
  std::fill_n(carrying.begin() + solverprogram::kNonceOffset, 8, 0xff);
  ExpectCpuProducts(carrying, 0, 2);
}

TEST(DeviceAttemptsTest, OnlyAttemptsWithEnoughLeadingZeroBitsComeBack) {
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    SCOPED_TRACE(vector["tier"].get<std::string>());
    const uint32_t zero_bits = vector["leading_zero_bits"];
    const Seed seed = solverprogram::SeedStepsBefore(VectorSeed(vector), 2);
    auto enough = OpenTestDevice(seed, {.min_zero_bits = zero_bits, .capacity = 4});
    auto batch = enough->Run(0, 4);
    ASSERT_TRUE(batch.has_value()) << batch.error().Text();
    ASSERT_EQ(batch->candidates.size(), 1u);
    EXPECT_EQ(batch->met_bar, 1u);
    EXPECT_EQ(batch->candidates[0].attempt, 2u);
    const auto tensor = solver::TensorBytes(batch->candidates[0].c);
    EXPECT_EQ(crypto::EncodeHex(tensor),
              vector["solution_hex"].get<std::string>().substr(2 * solver::SolSeedSize));

    auto one_more = OpenTestDevice(seed, {.min_zero_bits = zero_bits + 1, .capacity = 4});
    batch = one_more->Run(0, 4);
    ASSERT_TRUE(batch.has_value()) << batch.error().Text();
    EXPECT_EQ(batch->met_bar, 0u);
  }
}

TEST(DeviceAttemptsTest, AFullResultBufferKeepsWhatFitsAndCountsTheRest) {
  const Seed seed = RandomSeed();
  auto device = OpenTestDevice(seed, {.min_zero_bits = 0, .capacity = 2});
  auto batch = device->Run(10, 5);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  EXPECT_EQ(batch->met_bar, 5u);
  ASSERT_EQ(batch->candidates.size(), 2u);
  for (const DeviceCandidate& candidate : batch->candidates) {
    EXPECT_EQ(candidate.c, solver::ComputeSeedProduct(AttemptSeed(seed, candidate.attempt)));
  }
}

// The CPU runtime opened twice stands for two GPUs sharing one seed.
TEST(DeviceAttemptsTest, ASeedSplitOverTwoDevicesFindsTheSameSolution) {
  const auto& vector = testing::VectorSolutionOfTier("local_share");
  const Seed seed = solverprogram::SeedStepsBefore(VectorSeed(vector), 9);
  auto first = OpenTestDevice(seed, {});
  auto second = OpenTestDevice(seed, {});
  std::latch both_started(2);
  StartTogether first_together(*first, both_started);
  StartTogether second_together(*second, both_started);
  const SearchDevice devices[] = {{&first_together, "device 0"}, {&second_together, "device 1"}};

  const DeviceSearchOutcome outcome =
      SearchOnDevices(seed, devices, {}, {.first = 2, .most = 4, .target = std::chrono::hours(1)});
  ASSERT_FALSE(outcome.error.has_value()) << outcome.error->Text();
  ASSERT_TRUE(outcome.search.solution.has_value());
  EXPECT_EQ(outcome.search.solution->seed, VectorSeed(vector));
  const auto tensor = solver::TensorBytes(outcome.search.solution->c);
  EXPECT_EQ(crypto::EncodeHex(outcome.search.solution->seed) + crypto::EncodeHex(tensor),
            vector["solution_hex"]);
  EXPECT_GT(outcome.device_attempts[0], 0u);
  EXPECT_GT(outcome.device_attempts[1], 0u);
}

// The one test that builds the kernel from source with an empty cache.
TEST(DeviceProgramTest, AColdBuildIsCachedAndADamagedEntryIsRebuilt) {
  testing::TempDir dir;
  const auto cache = ProgramCache::Open(dir.Path()).value();
  const Seed seed = RandomSeed();
  const auto open = [&] {
    auto attempts = DeviceAttempts::Open(TestDevice(), seed, &cache, {});
    if (!attempts) throw std::runtime_error(attempts.error().Text());
    EXPECT_FALSE((*attempts)->CacheStoreError().has_value());
    return std::move(*attempts);
  };
  EXPECT_FALSE(open()->ProgramFromCache());
  EXPECT_TRUE(open()->ProgramFromCache());

  const ProgramKey key = KeyFor(TestDevice(), kAttemptKernelSource, kKernelBuildOptions);
  const auto entry = cache.EntryPath(key);
  std::string bytes = testing::ReadFile(entry);
  bytes[bytes.size() / 2] ^= 1;
  std::ofstream(entry, std::ios::binary | std::ios::trunc) << bytes;
  EXPECT_FALSE(open()->ProgramFromCache());

  // An intact entry the driver refuses is rebuilt too.
  const base::Bytes not_a_program(4096, 0x5a);
  ASSERT_TRUE(cache.Store(key, not_a_program).has_value());
  auto rebuilt = open();
  EXPECT_FALSE(rebuilt->ProgramFromCache());
  auto batch = rebuilt->Run(0, 1);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  EXPECT_TRUE(open()->ProgramFromCache());
}

TEST(DeviceProgramTest, ABuildFailureGivesTheStartOfTheBuildLog) {
  cl_int status = CL_SUCCESS;
  const cl_device_id id = TestDevice().id;
  ContextHandle context(clCreateContext(nullptr, 1, &id, nullptr, nullptr, &status));
  ASSERT_EQ(status, CL_SUCCESS);
  auto program = LoadDeviceProgram(context.get(), TestDevice(), nullptr,
                                   "__kernel void attempts(__global uint* out) { out[0] = missing; }",
                                   kKernelBuildOptions);
  ASSERT_FALSE(program.has_value());
  EXPECT_TRUE(program.error().Text().starts_with(
      "the kernel failed to build (CL_BUILD_PROGRAM_FAILURE):\n"))
      << program.error().Text();
  EXPECT_NE(program.error().Text().find("missing"), std::string::npos) << program.error().Text();
}

}  // namespace
}  // namespace korvane::solveropencl
