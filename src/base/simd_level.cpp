/*
 * Names the SIMD levels and asks the CPU, through __builtin_cpu_supports, which of them it can
 * run. SupportedSimdLevels lists the supported levels in enum order, and BestSimdLevel caches the
 * last of them.
 */
#include "base/simd_level.hpp"

namespace korvane::base {

std::string_view SimdLevelName(SimdLevel level) {
  switch (level) {
    case SimdLevel::kPortable:
      return "portable";
    case SimdLevel::kSse41:
      return "sse4.1";
    case SimdLevel::kAvx2:
      return "avx2";
    case SimdLevel::kAvx512:
      return "avx512";
  }
  // Reached only for a value outside the four enumerators.
  return "unknown";
}

bool CpuSupports(SimdLevel level) {
  // libgcc's feature check also confirms that the operating system saves
  // the wider registers (XGETBV), not only that the CPU has them.
  switch (level) {
    case SimdLevel::kPortable:
      return true;
    case SimdLevel::kSse41:
      return __builtin_cpu_supports("sse4.1");
    case SimdLevel::kAvx2:
      return __builtin_cpu_supports("avx2");
    case SimdLevel::kAvx512:
      // AVX-512 counts only when all four subsets the enum names are present.
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512vnni");
  }
  return false;
}

SimdLevel BestSimdLevel() {
  // Computed once. The list is never empty, because kPortable is always supported, so back() is
  // always valid.
  static const SimdLevel best = SupportedSimdLevels().back();
  return best;
}

std::vector<SimdLevel> SupportedSimdLevels() {
  std::vector<SimdLevel> levels;
  for (SimdLevel level :
       {SimdLevel::kPortable, SimdLevel::kSse41, SimdLevel::kAvx2, SimdLevel::kAvx512}) {
    if (CpuSupports(level)) levels.push_back(level);
  }
  return levels;
}

}  // namespace korvane::base
