// Times the mining kernels against one reference, in one run:
//   kernels_bench --benchmark_repetitions=5 --benchmark_min_time=1
//
// The reference is BLAKE3 hashing 1,607,680 bytes (as much input as the
// matrix stream has output) with the library's fastest code. Every
// benchmark hashes that reference once beside each timed iteration, so both
// see the same machine load, and reports per_blake3_hash: its own time
// divided by the reference's. Times are the benchmark thread's CPU time,
// which leaves out the time other processes hold the core. Benchmarks with a "/level" suffix force that
// SIMD path (0 portable, 1 SSE4.1, 2 AVX2, 3 AVX-512); levels this CPU lacks
// are skipped.
#include <benchmark/benchmark.h>

#include <time.h>

#include <optional>
#include <string>

#include "base/logger.hpp"
#include "base/simd_level.hpp"
#include "common/attempt_search.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "crypto/matrix_stream.hpp"
#include "solver/seed_product.hpp"
#include "solver/validation.hpp"
#include "support/vectors.hpp"

// Internal to the BLAKE3 library: the SIMD lanes its dispatcher picked
// (16 AVX-512, 8 AVX2, 4 SSE4.1/SSE2, 1 portable).
extern "C" size_t blake3_simd_degree(void);

namespace korvane {
namespace {

double ThreadCpuSeconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

base::Bytes VectorSolution() {
  return crypto::DecodeHex(
             testing::TestVectors()["solutions"][0]["solution_hex"].get<std::string>())
      .value();
}

std::span<const uint8_t, crypto::kMatrixSeedSize> SeedOf(const base::Bytes& solution) {
  return std::span<const uint8_t>(solution).first<crypto::kMatrixSeedSize>();
}

class ReferenceHash {
 public:
  ReferenceHash() : input_(crypto::kMatrixStreamSize) {
    for (size_t i = 0; i < input_.size(); ++i) input_[i] = static_cast<uint8_t>(i % 251);
  }

  double Seconds() const {
    const double start = ThreadCpuSeconds();
    benchmark::DoNotOptimize(crypto::Blake3Hash({input_}));
    return ThreadCpuSeconds() - start;
  }

 private:
  base::Bytes input_;
};

// Runs `subject` once per iteration, timed, with the reference hash beside
// it. Skips the benchmark when the reference would not run the library's
// AVX-512 code on a CPU that has it, or when the forced level is missing.
template <class Subject>
void TimeAgainstReference(benchmark::State& state, std::optional<base::SimdLevel> level,
                          Subject subject) {
  const size_t degree = blake3_simd_degree();
  if (degree < 16 && base::CpuSupports(base::SimdLevel::kAvx512)) {
    state.SkipWithError("the BLAKE3 reference does not run its AVX-512 code");
    return;
  }
  if (level && !base::CpuSupports(*level)) {
    state.SkipWithError("this CPU lacks the SIMD level");
    return;
  }
  const ReferenceHash reference;
  double subjectSeconds = 0;
  double referenceSeconds = 0;
  for (auto _ : state) {
    const double start = ThreadCpuSeconds();
    subject();
    const double seconds = ThreadCpuSeconds() - start;
    state.SetIterationTime(seconds);
    subjectSeconds += seconds;
    referenceSeconds += reference.Seconds();
  }
  state.counters["per_blake3_hash"] = subjectSeconds / referenceSeconds;
  std::string label = "blake3_simd_degree=" + std::to_string(degree);
  if (level) label += " level=" + std::string(base::SimdLevelName(*level));
  state.SetLabel(label);
}

base::SimdLevel LevelArgument(const benchmark::State& state) {
  return static_cast<base::SimdLevel>(state.range(0));
}

void ForEachLevel(benchmark::internal::Benchmark* benchmark) {
  for (const auto level : {base::SimdLevel::kPortable, base::SimdLevel::kSse41,
                           base::SimdLevel::kAvx2, base::SimdLevel::kAvx512}) {
    benchmark->Arg(static_cast<int>(level));
  }
  benchmark->UseManualTime()->Unit(benchmark::kMicrosecond);
}

// The reference against itself: per_blake3_hash near 1 shows how steady the
// machine was.
void BM_Blake3HashOfStreamSize(benchmark::State& state) {
  const ReferenceHash hash;
  TimeAgainstReference(state, std::nullopt, [&] { hash.Seconds(); });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(crypto::kMatrixStreamSize));
}
BENCHMARK(BM_Blake3HashOfStreamSize)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The library's own output routine, one 64-byte block after the other.
void BM_MatrixStreamOneBlockAtATime(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  base::Bytes stream(crypto::kMatrixStreamSize);
  TimeAgainstReference(state, std::nullopt, [&] {
    crypto::Blake3Hasher hasher;
    hasher.Update(SeedOf(solution));
    hasher.Finalize(stream);
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(crypto::kMatrixStreamSize));
}
BENCHMARK(BM_MatrixStreamOneBlockAtATime)->UseManualTime()->Unit(benchmark::kMicrosecond);

void BM_MatrixStream(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  base::Bytes stream(crypto::kMatrixStreamSize);
  const base::SimdLevel level = LevelArgument(state);
  TimeAgainstReference(state, level, [&] {
    crypto::GenerateMatrixStream(
        SeedOf(solution), std::span<uint8_t, crypto::kMatrixStreamSize>(stream), level);
    benchmark::ClobberMemory();
  });
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(crypto::kMatrixStreamSize));
}
BENCHMARK(BM_MatrixStream)->Apply(ForEachLevel);

// The stream and the product A·B, fused.
void BM_SeedProduct(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  const base::SimdLevel level = LevelArgument(state);
  TimeAgainstReference(state, level, [&] {
    benchmark::DoNotOptimize(solver::ComputeSeedProduct(SeedOf(solution), level));
  });
}
BENCHMARK(BM_SeedProduct)->Apply(ForEachLevel);

// One attempt of korvane-solver: the fused product and the hash of seed ‖ C.
void BM_SolverAttempt(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  solverprogram::Seed seed;
  std::copy_n(solution.begin(), seed.size(), seed.begin());
  const base::SimdLevel level = LevelArgument(state);
  solverprogram::Candidate candidate;
  uint64_t attempt = 0;
  TimeAgainstReference(state, level, [&] {
    solverprogram::MakeCandidate(solverprogram::AttemptSeed(seed, attempt++), level, candidate);
    benchmark::DoNotOptimize(candidate.hash);
  });
}
BENCHMARK(BM_SolverAttempt)->Apply(ForEachLevel);

void BM_ValidateDecryptedSolution(benchmark::State& state) {
  const base::Bytes solution = VectorSolution();
  bool valid = true;
  TimeAgainstReference(state, std::nullopt, [&] {
    const solver::ValidationOutcome outcome = solver::ValidateDecryptedSolution(solution);
    valid = valid && outcome.result.IsValid;
  });
  if (!valid) state.SkipWithError("vector solution did not validate");
}
BENCHMARK(BM_ValidateDecryptedSolution)->UseManualTime()->Unit(benchmark::kMicrosecond);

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
