/*
 * Parses a solver's standard error into SolverMetrics. The text is split into lines, and each line
 * is split at its first '=' into a trimmed key and value. The key then picks a setter from a fixed
 * table or, failing that, is read as a per-GPU attempts key. A value that does not parse leaves
 * its field as it was.
 */
#include "solver/solver_metrics.hpp"

#include <functional>
#include <optional>
#include <unordered_map>

#include "base/parse_number.hpp"
#include "base/text.hpp"

namespace korvane::solver {
namespace {

using FieldSetter = std::function<void(SolverMetrics&, std::string_view)>;

// Wraps a pointer to a member in a setter that stores the value only when it parses as a 64-bit
// integer.
template <class Field>
FieldSetter Integer(Field SolverMetrics::*field) {
  return [field](SolverMetrics& metrics, std::string_view value) {
    if (auto number = base::ParseInt64(value)) metrics.*field = *number;
  };
}

FieldSetter Float(double SolverMetrics::*field) {
  return [field](SolverMetrics& metrics, std::string_view value) {
    if (auto number = base::ParseFloat64(value)) metrics.*field = *number;
  };
}

FieldSetter Text(std::string SolverMetrics::*field) {
  return [field](SolverMetrics& metrics, std::string_view value) { metrics.*field = value; };
}

const std::unordered_map<std::string_view, FieldSetter>& PlainKeys() {
  // The table is built on the first call and never freed, so it outlives static destructors; its
  // string_view keys point at literals.
  static const auto* keys = new std::unordered_map<std::string_view, FieldSetter>{
      {"attempts", Integer(&SolverMetrics::Attempts)},
      {"elapsed_ms", Integer(&SolverMetrics::ElapsedMS)},
      {"attempts_per_second", Float(&SolverMetrics::AttemptsPerSecond)},
      {"solution_found", [](SolverMetrics& metrics,
                            std::string_view value) { metrics.SolutionFound = value == "true"; }},
      {"difficulty", Float(&SolverMetrics::Difficulty)},
      {"freivalds_passes", Integer(&SolverMetrics::FreivaldsPasses)},
      {"freivalds_failures", Integer(&SolverMetrics::FreivaldsFailures)},
      {"simd_level", Text(&SolverMetrics::SIMDLevel)},
      {"hugepages", Text(&SolverMetrics::HugePages)},
      {"num_gpus", Integer(&SolverMetrics::NumGPUs)},
  };
  return *keys;
}

// The GPU number of a "gpu_<n>_attempts" key.
std::optional<int64_t> GpuNumber(std::string_view key) {
  constexpr std::string_view kPrefix = "gpu_";
  constexpr std::string_view kSuffix = "_attempts";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  if (!key.ends_with(kSuffix)) return std::nullopt;
  key.remove_suffix(kSuffix.size());
  // For "gpu_3_attempts" this parses "3"; for "gpu_attempts", the suffix check fails once the
  // prefix is gone.
  return base::ParseInt64(key);
}

void ApplyLine(SolverMetrics& metrics, std::string_view line) {
  const size_t equals = line.find('=');
  // A line without '=' is ignored; a value may itself hold '=', since only the first one splits
  // the line.
  if (equals == std::string_view::npos) return;
  const std::string_view key = base::TrimSpace(line.substr(0, equals));
  const std::string_view value = base::TrimSpace(line.substr(equals + 1));
  if (auto plain = PlainKeys().find(key); plain != PlainKeys().end()) {
    plain->second(metrics, value);
  } else if (auto gpu = GpuNumber(key)) {
    if (auto attempts = base::ParseInt64(value)) metrics.GPUAttempts[*gpu] = *attempts;
  }
}

}  // namespace

SolverMetrics ParseSolverStderr(std::string_view text) {
  SolverMetrics metrics;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    ApplyLine(metrics, base::TrimSpace(text.substr(0, end)));
    // When no newline remains, the whole rest is consumed, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  }
  return metrics;
}

}  // namespace korvane::solver
