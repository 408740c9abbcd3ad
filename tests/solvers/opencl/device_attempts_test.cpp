// The attempt kernel on the CPU OpenCL runtime against the CPU kernels and
// the shared vectors.
#include "opencl/device_attempts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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
void ExpectCpuProducts(DeviceAttempts& device, const Seed& seed, uint64_t first, uint32_t count) {
  SCOPED_TRACE("seed " + crypto::EncodeHex(seed) + " from attempt " + std::to_string(first));
  ASSERT_TRUE(device.SetSeed(seed).has_value());
  auto batch = device.Run(first, count);
  ASSERT_TRUE(batch.has_value()) << batch.error().Text();
  EXPECT_EQ(batch->met_bar, count);
  ASSERT_EQ(batch->candidates.size(), count);
  for (uint32_t n = 0; n < count; ++n) {
    EXPECT_EQ(batch->candidates[n].attempt, first + n);
    EXPECT_EQ(batch->candidates[n].c, solver::ComputeSeedProduct(AttemptSeed(seed, first + n)))
        << "attempt " << first + n;
  }
}

uint64_t RandomAttempt() {
  uint64_t attempt = 0;
  EXPECT_TRUE(crypto::FillRandom({reinterpret_cast<uint8_t*>(&attempt), sizeof attempt}).has_value());
  return attempt;
}

// The kernel's product paths that run on the CPU runtime: the plain one (also
// the arithmetic of the mixed-sign dot products: unsigned A by signed B) and
// the signed one's rewrite, with a software dot product of the hardware's
// contract in place of the instruction.
class PathOnTheCpuRuntimeTest : public ::testing::TestWithParam<ProductPath> {
 protected:
  std::unique_ptr<DeviceAttempts> Open(const Seed& seed, uint32_t min_zero_bits, uint32_t capacity) const {
    auto device = OpenTestDevice(
        seed, {.min_zero_bits = min_zero_bits, .capacity = capacity, .product_path = GetParam()});
    EXPECT_EQ(device->Path(), GetParam());
    return device;
  }
};

TEST_P(PathOnTheCpuRuntimeTest, ProductsEqualTheCpuKernelsForVectorAndRandomSeeds) {
  constexpr uint32_t kCapacity = 3;
  auto device = Open(RandomSeed(), 0, kCapacity);
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    ExpectCpuProducts(*device, VectorSeed(vector), 0, 2);
  }
  ExpectCpuProducts(*device, RandomSeed(), 0, kCapacity);
  // Far into the walk: the attempt number's high word reaches the device.
  ExpectCpuProducts(*device, RandomSeed(), (uint64_t{1} << 32) - 1, 2);
  // The nonce carries from its first 32-bit word through the second into
  // the third.
  Seed carrying = RandomSeed();
  std::fill_n(carrying.begin() + solverprogram::kNonceOffset, 8, 0xff);
  ExpectCpuProducts(*device, carrying, 0, 2);
  // Every byte value of A and B meets every other many times over in each
  // product; 200 seeds at one attempt each, anywhere in the walk, cost
  // what a few hundred attempts cost.
  for (int n = 0; n < 200 && !HasFailure(); ++n) ExpectCpuProducts(*device, RandomSeed(), RandomAttempt(), 1);
}

// The vectors' solutions come back byte for byte at the attempt where
// korvane-solver finds them, and no attempt before them meets the bar.
TEST_P(PathOnTheCpuRuntimeTest, OnlyAttemptsWithEnoughLeadingZeroBitsComeBack) {
  for (const auto& vector : testing::TestVectors()["solutions"]) {
    SCOPED_TRACE(vector["tier"].get<std::string>());
    const uint32_t zero_bits = vector["leading_zero_bits"];
    const Seed seed = solverprogram::SeedStepsBefore(VectorSeed(vector), 2);
    auto enough = Open(seed, zero_bits, 4);
    auto batch = enough->Run(0, 4);
    ASSERT_TRUE(batch.has_value()) << batch.error().Text();
    ASSERT_EQ(batch->candidates.size(), 1u);
    EXPECT_EQ(batch->met_bar, 1u);
    EXPECT_EQ(batch->candidates[0].attempt, 2u);
    const auto tensor = solver::TensorBytes(batch->candidates[0].c);
    EXPECT_EQ(crypto::EncodeHex(tensor),
              vector["solution_hex"].get<std::string>().substr(2 * solver::SolSeedSize));

    auto one_more = Open(seed, zero_bits + 1, 4);
    batch = one_more->Run(0, 4);
    ASSERT_TRUE(batch.has_value()) << batch.error().Text();
    EXPECT_EQ(batch->met_bar, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ProductPaths, PathOnTheCpuRuntimeTest,
                         ::testing::Values(ProductPath::kPlain, ProductPath::kSignedSoftware),
                         [](const auto& info) {
                           std::string name(ProductPathName(info.param));
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// The CPU runtime has no dot-product instruction and takes the plain path.
// Asked for a vendor's instruction its compiler does not know, it builds the
// plain product instead of failing.
TEST(DeviceAttemptsTest, TheCpuRuntimeMultipliesPlainlyAndFallsBackToItFromABuildItCannotDo) {
  EXPECT_EQ(ChooseProductPath(TestDevice()), ProductPath::kPlain);
  const Seed seed = RandomSeed();
  auto device = OpenTestDevice(seed, {.min_zero_bits = 0, .capacity = 1,
                                      .product_path = ProductPath::kAmdMixedDot});
  EXPECT_EQ(device->Path(), ProductPath::kPlain);
  ExpectCpuProducts(*device, seed, 0, 1);
}

TEST(DeviceAttemptsTest, AFullResultBufferKeepsWhatFitsAndCountsTheRest) {
  const Seed seed = RandomSeed();
  auto device = OpenTestDevice(seed, {.min_zero_bits = 0, .capacity = 2, .product_path = {}});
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

  const ProgramKey key =
      KeyFor(TestDevice(), kAttemptKernelSource, KernelBuildOptions(ChooseProductPath(TestDevice())));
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
