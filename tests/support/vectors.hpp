#pragma once

#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace korvane::testing {

// The team's independently computed test vectors (vectors.json), read once.
// Never regenerate them with the code under test.
const nlohmann::json& TestVectors();

// The folder of vectors.json: KORVANE_TEST_VECTORS_DIR in the environment
// (for test programs run where the build's folder is not, such as a virtual
// machine), else the one found at build time.
inline constexpr const char* kTestVectorsFolderVariable = "KORVANE_TEST_VECTORS_DIR";
std::filesystem::path TestVectorsPath();

// The first entry of `solutions` whose tier is `tier`; throws when none is.
const nlohmann::json& VectorSolutionOfTier(const std::string& tier);

}  // namespace korvane::testing
