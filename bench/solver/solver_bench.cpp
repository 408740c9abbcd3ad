// Times one attempt of korvane-solver against the time to BLAKE3-hash as
// many bytes as an attempt's matrix stream holds, in one run:
//   solver_bench --benchmark_min_time=2
// The ratio_to_blake3 counter of BM_SolverAttempt is attempt time divided by
// that reference time, measured just before in the same process.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>
#include <vector>

#include "crypto/blake3.hpp"
#include "crypto/matrix_stream.hpp"
#include "solver/attempt_search.hpp"
#include "solver/matrix_product.hpp"

// Internal to the BLAKE3 library: the SIMD lanes its dispatcher picked
// (16 AVX-512, 8 AVX2, 4 SSE4.1/SSE2, 1 portable).
extern "C" size_t blake3_simd_degree(void);

namespace korvane::solverprogram {
namespace {

std::vector<uint8_t> ReferenceInput() {
  std::vector<uint8_t> input(crypto::kMatrixStreamSize);
  for (size_t i = 0; i < input.size(); ++i) input[i] = static_cast<uint8_t>(i % 251);
  return input;
}

// The reference must have run the library's vector code, or the ratio says
// nothing about this machine.
bool CheckSimd(benchmark::State& state) {
  const size_t degree = blake3_simd_degree();
  state.SetLabel("blake3_simd_degree=" + std::to_string(degree));
  if (degree > 1) return true;
  state.SkipWithError("BLAKE3 runs its portable code: no SIMD reference");
  return false;
}

double SecondsPerReferenceHash() {
  const std::vector<uint8_t> input = ReferenceInput();
  constexpr int kRounds = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRounds; ++i) benchmark::DoNotOptimize(crypto::Blake3Hash({input}));
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / kRounds;
}

void BM_SolverAttempt(benchmark::State& state) {
  if (!CheckSimd(state)) return;
  const double reference = SecondsPerReferenceHash();
  Seed seed{};
  CandidateMaker maker;
  Candidate candidate;
  uint64_t attempt = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    maker.Make(AttemptSeed(seed, attempt++), candidate);
    benchmark::DoNotOptimize(candidate.hash);
  }
  const double per_attempt =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
      static_cast<double>(state.iterations());
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["ratio_to_blake3"] = per_attempt / reference;
}
BENCHMARK(BM_SolverAttempt)->Unit(benchmark::kMillisecond);

// The two parts of an attempt on their own.
void BM_MatrixStream(benchmark::State& state) {
  const Seed seed{};
  std::vector<uint8_t> stream(crypto::kMatrixStreamSize);
  for (auto _ : state) {
    crypto::GenerateMatrixStream(seed, std::span<uint8_t, crypto::kMatrixStreamSize>(stream));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK(BM_MatrixStream)->Unit(benchmark::kMillisecond);

void BM_MatrixProduct(benchmark::State& state) {
  std::vector<uint8_t> stream(crypto::kMatrixStreamSize);
  crypto::GenerateMatrixStream(Seed{}, std::span<uint8_t, crypto::kMatrixStreamSize>(stream));
  Tensor c;
  for (auto _ : state) {
    MultiplyMatrices(std::span<const uint8_t, crypto::kMatrixStreamSize>(stream), c);
    benchmark::DoNotOptimize(c);
  }
  state.SetItemsProcessed(
      state.iterations() *
      static_cast<int64_t>(solver::MatrixRows * solver::MatrixKDim * solver::MatrixCols));
}
BENCHMARK(BM_MatrixProduct)->Unit(benchmark::kMillisecond);

// The reference on its own: BLAKE3 of 1,607,680 bytes.
void BM_Blake3HashOfStreamSize(benchmark::State& state) {
  if (!CheckSimd(state)) return;
  const std::vector<uint8_t> input = ReferenceInput();
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Blake3Hash({input}));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Blake3HashOfStreamSize)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace korvane::solverprogram

int main(int argc, char** argv) {
  korvane::crypto::InitBlake3();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
