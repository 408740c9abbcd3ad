// What the device host's key adds to the start of every korvane-solver-opencl
// run: the digest of the program file (korvane-solver-opencl itself, from
// the page cache) and the read of the process's identity and confinement.
#include <benchmark/benchmark.h>

#include "crypto/blake3.hpp"
#include "opencl/host_key.hpp"
#include "opencl/process_confinement.hpp"

namespace korvane::solveropencl {
namespace {

void BM_ProgramFileDigest(benchmark::State& state) {
  crypto::InitBlake3();
  for (auto _ : state) {
    auto digest = ProgramFileDigest(KORVANE_SOLVER_OPENCL_PATH);
    if (!digest) state.SkipWithError(digest.error().Text().c_str());
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_ProgramFileDigest)->Unit(benchmark::kMicrosecond);

void BM_ConfinementOfThisProcess(benchmark::State& state) {
  for (auto _ : state) {
    auto confinement = ConfinementOfThisProcess();
    if (!confinement) state.SkipWithError(confinement.error().Text().c_str());
    benchmark::DoNotOptimize(confinement);
  }
}
BENCHMARK(BM_ConfinementOfThisProcess)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace korvane::solveropencl
