#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "base/logger.hpp"

namespace korvane::fuzz {

// Parsers log what they reject; at thousands of runs a second that output
// would drown the fuzzer's own report and slow every run down.
inline void SilenceLogging() {
  base::Logger::Instance().SetWriter([](std::string_view) {});
}

inline std::string_view AsText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A broken property is a finding: abort so libFuzzer keeps the input.
inline void Require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property violated: %s\n", property);
  std::abort();
}

// A private folder for the targets that read files, removed when the fuzzer
// exits so runs leave nothing behind. One per process.
inline std::string MakeScratchFolder(const char* prefix) {
  static std::string folder;
  std::string name = std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX");
  if (mkdtemp(name.data()) == nullptr) std::abort();
  folder = name;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
  });
  return folder;
}

}  // namespace korvane::fuzz
