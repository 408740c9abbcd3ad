#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/simd_level.hpp"

namespace korvane::app {

// The instruction set the solver build for `optimizeFor` needs: AVX2 for
// "avx2", AVX-512 for "avx512", none for "cuda".
std::optional<base::SimdLevel> RequiredSimdLevel(std::string_view optimizeFor);

// Logs a warning when `cpuSupports` says this CPU lacks the instruction set
// the target needs: such a build dies on its first instruction, every run.
void WarnIfCpuLacksTarget(std::string_view optimizeFor,
                          const std::function<bool(base::SimdLevel)>& cpuSupports = base::CpuSupports);

}  // namespace korvane::app
