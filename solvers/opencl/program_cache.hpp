#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "base/bytes.hpp"
#include "base/result.hpp"
#include "common/program_options.hpp"

namespace korvane::solveropencl {

// What a built program depends on. A binary is only ever reused for the
// same platform, device, driver, source and build options.
struct ProgramKey {
  std::string platform_name;
  std::string platform_version;
  std::string device_name;
  std::string device_version;
  std::string driver_version;
  std::string source;
  std::string build_options;

  // 64 hex digits naming this key's entry.
  std::string Digest() const;
};

// Built device programs kept across runs, one file per key. An entry holds
// its key's digest and the binary's own digest; one that does not match in
// every respect is treated as absent, so a corrupt, cut-short or stale entry
// is rebuilt and never handed to a driver. Entries are written to a
// temporary file and renamed into place, so a reader never sees half of one.
class ProgramCache {
 public:
  // The folder named by KORVANE_OPENCL_CACHE_DIR, else
  // $XDG_CACHE_HOME/korvane/opencl (when absolute), else
  // $HOME/.cache/korvane/opencl; none without any of them.
  static std::optional<std::filesystem::path> FolderFromEnvironment(
      const solverprogram::EnvironmentLookup& environment);

  // The cache in `folder`, made (mode 0700) when missing. Refused when the
  // folder is not this user's or others may write to it or to a folder
  // above it (see OpenPrivateFolder): its entries are programs the device
  // will run.
  static base::Result<ProgramCache> Open(const std::filesystem::path& folder);

  // The binary stored for `key`, when its entry is intact.
  std::optional<base::Bytes> Load(const ProgramKey& key) const;

  base::Status Store(const ProgramKey& key, std::span<const uint8_t> binary) const;

  std::filesystem::path EntryPath(const ProgramKey& key) const;

 private:
  explicit ProgramCache(std::filesystem::path folder) : folder_(std::move(folder)) {}

  std::filesystem::path folder_;
};

}  // namespace korvane::solveropencl
