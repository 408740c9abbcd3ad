#pragma once

#include <map>
#include <string>
#include <string_view>

#include "base/deployment_settings.hpp"
#include "base/duration.hpp"
#include "base/result.hpp"

namespace korvane::solver {

// Fetches the solver program for the configured target from the solver
// download location into the miner folder, checks its SHA-256 against the
// expected digest and makes it executable. A program already at the local
// path that is a regular file with the expected digest is used as it is, with
// no download (a fleet restarting at an epoch change would otherwise fetch
// it again everywhere at once). Anything else there is replaced only by a
// complete, verified download, and a failed download leaves nothing behind.
struct SolverDownloader {
  // HTTPS location whose path is "/korvaned"; each solver file lies directly
  // below it.
  std::string BaseURL;
  // Local folder for solver programs.
  std::string DownloadDir;
  // Solver file name to the SHA-256 (64 hex digits, either case) it must have.
  std::map<std::string, std::string> ExpectedSHA256;
  // PEM bundle trusted in addition to the system store; empty for none.
  std::string CAFile;
  // Limit of one whole download: connection, headers and body.
  base::Duration Timeout = std::chrono::seconds(300);

  // The path of a verified, executable solver program for `optimizeFor`.
  base::Result<std::string> GetSolverPath(std::string_view optimizeFor) const;

  // True when the program at `localPath` is a regular file whose SHA-256 is
  // the expected one for `filename`; it is then executable.
  bool reuseVerifiedLocalCopy(const std::string& filename, const std::string& localPath) const;

  // Downloads `filename` to `targetPath` through a temporary file in the
  // target's folder, moved into place only once verified.
  base::Status downloadFile(const std::string& filename, const std::string& targetPath) const;
};

// A downloader into `downloadDir` with the deployment's download location,
// expected digests and extra certificate authorities.
SolverDownloader NewSolverDownloader(std::string downloadDir,
                                     const base::DeploymentSettings& settings);

// The solver file name for an optimisation target: "vesk2-solver-avx512" for
// "avx512", "vesk2-solver-cuda" for "cuda", otherwise "vesk2-solver-avx2".
std::string getSolverName(std::string_view optimizeFor);

}  // namespace korvane::solver
