#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "base/simd_level.hpp"

namespace korvane::base {

// Names the level in test failure messages.
inline void PrintTo(SimdLevel level, std::ostream* out) { *out << SimdLevelName(level); }

}  // namespace korvane::base

namespace korvane::testing {

// Test parameters: every SIMD level this CPU supports, named after it.
inline auto SupportedSimdLevelParams() {
  return ::testing::ValuesIn(base::SupportedSimdLevels());
}

inline std::string SimdLevelParamName(const ::testing::TestParamInfo<base::SimdLevel>& info) {
  std::string name(base::SimdLevelName(info.param));
  std::erase(name, '.');
  return name;
}

}  // namespace korvane::testing
