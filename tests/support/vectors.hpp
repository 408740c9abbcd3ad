#pragma once

#include <filesystem>

#include <nlohmann/json.hpp>

namespace korvane::testing {

// The team's independently computed test vectors (vectors.json), read once.
// Never regenerate them with the code under test.
const nlohmann::json& TestVectors();

std::filesystem::path TestVectorsPath();

}  // namespace korvane::testing
