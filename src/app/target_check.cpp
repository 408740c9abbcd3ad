/*
 * Maps an --optimize-for target to the instruction set its solver needs, and logs a warning,
 * without stopping, when the CPU check reports that set missing.
 */
#include "app/target_check.hpp"

#include "base/logger.hpp"

namespace korvane::app {

std::optional<base::SimdLevel> RequiredSimdLevel(std::string_view optimizeFor) {
  if (optimizeFor == "avx2") return base::SimdLevel::kAvx2;
  if (optimizeFor == "avx512") return base::SimdLevel::kAvx512;
  // Every other target, "cuda" included, gets no check, so no warning can be logged for it.
  return std::nullopt;
}

void WarnIfCpuLacksTarget(std::string_view optimizeFor,
                          const std::function<bool(base::SimdLevel)>& cpuSupports) {
  const auto required = RequiredSimdLevel(optimizeFor);
  if (!required || cpuSupports(*required)) return;
  base::log::With("optimize_for", optimizeFor)
      .With("required_instruction_set", base::SimdLevelName(*required))
      .Warning("⚠️ The {} solver needs {} instructions, which this CPU lacks: its runs will fail "
               "at start (choose another --optimize-for)",
               optimizeFor, base::SimdLevelName(*required));
}

}  // namespace korvane::app
