// The miner's key file. Loading must never misbehave, a file that fails to
// load must stay exactly as it was, and a loaded key must have a public key.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_support.hpp"
#include "keys/key_file.hpp"
#include "keys/manager.hpp"

using namespace korvane;

namespace {

std::string miner_folder;
std::string key_path;

void WriteKeyFile(std::string_view content) {
  std::filesystem::remove(key_path);
  std::ofstream file(key_path, std::ios::binary);
  file.write(content.data(), static_cast<std::streamsize>(content.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  miner_folder = fuzz::MakeScratchFolder("korvane-fuzz-keys");
  key_path = miner_folder + "/" + keys::kKeyFileName;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view content = fuzz::AsText(data, size);
  WriteKeyFile(content);
  if (auto manager = keys::NewManager(miner_folder)) {
    fuzz::Require(!(*manager)->PublicKeyBase58().empty(), "a loaded key has a public key");
  }
  auto stored = keys::ReadKeyFile(key_path);
  fuzz::Require(stored && *stored == content, "the key file is never replaced");
  return 0;
}
