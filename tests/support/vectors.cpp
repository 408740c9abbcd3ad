/*
 * Finds vectors.json through an environment variable or the folder fixed at build time, parses it
 * once into a function-local static, and searches its solutions array by tier.
 */
#include "support/vectors.hpp"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace korvane::testing {

std::filesystem::path TestVectorsPath() {
  const char* folder = std::getenv(kTestVectorsFolderVariable);
  // An empty variable counts as unset, so the build-time folder is used.
  return std::filesystem::path(folder != nullptr && *folder != '\0' ? folder : KORVANE_TEST_VECTORS_DIR) /
         "vectors.json";
}

const nlohmann::json& TestVectors() {
  // The static is initialized once, even with many threads. If opening or parsing throws, nothing
  // is stored and the next call tries again.
  static const nlohmann::json vectors = [] {
    std::ifstream in(TestVectorsPath());
    if (!in) throw std::runtime_error("cannot open test vectors at " + TestVectorsPath().string());
    return nlohmann::json::parse(in);
  }();
  return vectors;
}

const nlohmann::json& VectorSolutionOfTier(const std::string& tier) {
  for (const auto& vector : TestVectors()["solutions"]) {
    // Returns the first match, as a reference into the static, so it stays valid for the rest of
    // the program.
    if (vector["tier"] == tier) return vector;
  }
  throw std::runtime_error("no vector solution of tier " + tier);
}

}  // namespace korvane::testing
