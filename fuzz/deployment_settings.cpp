// The deployment settings file. Reading it must never misbehave, and whatever
// it accepts must hold the promised forms.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/deployment_settings.hpp"
#include "fuzz_support.hpp"

using namespace korvane;

namespace {

std::string settings_path;

bool IsLowerHexDigest(const std::string& text) {
  return text.size() == 64 &&
         text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::SilenceLogging();
  settings_path = fuzz::MakeScratchFolder("korvane-fuzz-settings") + "/" + base::kDeploymentFileName;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh file each run: ext4 flushes a file truncated and rewritten in
  // place when it is closed, which would make every run wait for the disk.
  std::filesystem::remove(settings_path);
  {
    std::ofstream file(settings_path, std::ios::binary);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  // The reader refuses files that group or others may access.
  if (chmod(settings_path.c_str(), 0600) != 0) std::abort();

  auto settings = base::LoadDeploymentSettings(settings_path);
  if (!settings) return 0;
  for (const auto& [name, digest] : settings->solver_sha256) {
    fuzz::Require(IsLowerHexDigest(digest), "solver digests are 64 lower-case hex digits");
  }
  fuzz::Require(settings->ca_file.empty() || settings->ca_file.front() == '/',
                "ca_file is absolute");
  for (const auto& [key, field] : base::TimingFields()) {
    fuzz::Require(settings->timings.*field > base::Duration::zero(), "every timing is positive");
  }
  return 0;
}
