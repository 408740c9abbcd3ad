// Times solution validation against its two BLAKE3 costs, in one run so the
// ratios compare like with like:
//   validation_bench --benchmark_min_time=2
#include <benchmark/benchmark.h>

#include <string>

#include "base/logger.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "crypto/matrix_stream.hpp"
#include "solver/validation.hpp"
#include "support/vectors.hpp"

// Internal to the BLAKE3 library: the SIMD lanes its dispatcher picked
// (16 AVX-512, 8 AVX2, 4 SSE4.1/SSE2, 1 portable).
extern "C" size_t blake3_simd_degree(void);

namespace korvane {
namespace {

base::Bytes VectorSolution() {
  return crypto::DecodeHex(
             testing::TestVectors()["solutions"][0]["solution_hex"].get<std::string>())
      .value();
}

std::string SimdLabel() { return "blake3_simd_degree=" + std::to_string(blake3_simd_degree()); }

void BM_ValidateDecryptedSolution(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  for (auto _ : state) {
    const solver::ValidationOutcome outcome = solver::ValidateDecryptedSolution(solution);
    if (!outcome.result.IsValid) state.SkipWithError("vector solution did not validate");
    benchmark::DoNotOptimize(outcome);
  }
  state.SetLabel(SimdLabel());
}
BENCHMARK(BM_ValidateDecryptedSolution)->Unit(benchmark::kMillisecond);

void BM_MatrixStream(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  const auto seed = std::span<const uint8_t>(solution).first<crypto::kMatrixSeedSize>();
  base::Bytes stream(crypto::kMatrixStreamSize);
  for (auto _ : state) {
    crypto::GenerateMatrixStream(seed, std::span<uint8_t, crypto::kMatrixStreamSize>(
                                           stream.data(), crypto::kMatrixStreamSize));
    benchmark::DoNotOptimize(stream.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(crypto::kMatrixStreamSize));
  state.SetLabel(SimdLabel());
}
BENCHMARK(BM_MatrixStream)->Unit(benchmark::kMillisecond);

// The reference: hashing as much input as the matrix stream has output.
void BM_Blake3HashOfStreamSize(benchmark::State& state) {
  base::Bytes input(crypto::kMatrixStreamSize);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i % 251);
  for (auto _ : state) {
    crypto::Blake3Digest digest = crypto::Blake3Hash({input});
    benchmark::DoNotOptimize(digest);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
  state.SetLabel(SimdLabel());
}
BENCHMARK(BM_Blake3HashOfStreamSize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane

int main(int argc, char** argv) {
  korvane::crypto::InitBlake3();
  // Tier records would flood the output.
  korvane::base::Logger::Instance().SetLevel(korvane::base::LogLevel::Error);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
