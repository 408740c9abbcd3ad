#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::testing {

// The team's independently computed test vectors (vectors.json), read once.
// Never regenerate them with the code under test.
const nlohmann::json& TestVectors();

std::filesystem::path TestVectorsPath();

// The first entry of `solutions` whose tier is `tier`; throws when none is.
const nlohmann::json& VectorSolutionOfTier(const std::string& tier);

}  // namespace korvane::testing
