#pragma once

#include <string_view>
#include <vector>

namespace korvane::base {

// The instruction sets the hot kernels (matrix stream, matrix product) come
// in, from slowest to fastest. Every kernel runs at any level the CPU
// supports; a kernel without code of its own for a level uses its best code
// below it (the product has none for SSE4.1).
enum class SimdLevel {
  kPortable,  // plain C++
  kSse41,     // SSE4.1, 4 lanes of 32 bits
  kAvx2,      // AVX2, 8 lanes
  kAvx512,    // AVX-512 F, BW, VL and VNNI, 16 lanes
};

// "portable", "sse4.1", "avx2", "avx512": the names the solver reports.
std::string_view SimdLevelName(SimdLevel level);

// True when this CPU (and the operating system's saved register state) can
// run code of `level`.
bool CpuSupports(SimdLevel level);

// The fastest level this CPU supports.
SimdLevel BestSimdLevel();

// Every level this CPU supports, slowest first, for tests and benchmarks
// that force each path.
std::vector<SimdLevel> SupportedSimdLevels();

}  // namespace korvane::base
