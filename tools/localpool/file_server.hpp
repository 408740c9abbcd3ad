#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "localpool/options.hpp"

namespace korvane::localpool {

inline constexpr const char* kSolverDownloadPath = "/korvaned";

// The solver programs served for download, read once at start so that what
// is served always matches the digest written for the miner, even when the
// file on disk is rebuilt meanwhile.
class SolverFiles {
 public:
  static base::Result<SolverFiles> Load(const std::vector<SolverFileOption>& files);

  struct File {
    std::shared_ptr<const std::string> content;
    std::string sha256;  // 64 lower-case hex digits
  };

  // Null when no file has this name.
  const File* Find(const std::string& name) const;
  // File name to SHA-256, as the miner's settings expect them.
  std::map<std::string, std::string> Digests() const;

 private:
  std::map<std::string, File> files_;
};

// Serves GET <kSolverDownloadPath>/<name> on `server`; `files` must outlive it.
void AddSolverFileRoutes(httplib::Server& server, const SolverFiles& files);

}  // namespace korvane::localpool
