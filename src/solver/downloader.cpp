/*
 * Provides the path of a solver binary chosen by the optimization target: either a local copy
 * whose SHA-256 matches the configured digest, or a fresh download. A download streams the HTTP
 * body into a TemporaryFile beside the final path while hashing it. It then fsyncs the file and
 * checks the digest against the ExpectedSHA256 map, and only after that renames the file into
 * place and marks it executable. TemporaryFile removes its file on destruction unless MoveTo ran,
 * so every early return in downloadFile leaves no partial file behind.
 */
#include "solver/downloader.hpp"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/http_client.hpp"
#include "base/logger.hpp"
#include "base/unique_fd.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"
#include "solver/local_solver_copy.hpp"

namespace korvane::solver {
namespace {

using base::log::With;

// Passed to the HTTP client as its redirect limit.
constexpr int kMaxRedirects = 10;

// A file created next to its final path, removed again unless it was moved
// there.
class TemporaryFile {
 public:
  // Uses the same directory as the target, so the later rename stays within one filesystem and
  // replaces the target in one step. For /d/vesk2-solver-avx2 the pattern is
  // /d/.tmp-vesk2-solver-avx2-XXXXXX, and mkstemp rewrites the X's in place, so pattern then names
  // the real file.
  static base::Result<TemporaryFile> Create(const std::filesystem::path& finalPath) {
    std::string pattern =
        (finalPath.parent_path() / (".tmp-" + finalPath.filename().string() + "-XXXXXX")).string();
    // mkstemp creates it readable and writable by the owner only.
    base::UniqueFd fd(::mkstemp(pattern.data()));
    if (!fd.Valid()) return base::Fail(base::FileCallError("open", pattern, errno));
    return TemporaryFile(std::move(pattern), std::move(fd));
  }

  // The moved-from object keeps an empty path, so its destructor unlinks nothing.
  TemporaryFile(TemporaryFile&& other) noexcept
      : path_(std::exchange(other.path_, {})), fd_(std::move(other.fd_)) {}
  TemporaryFile& operator=(TemporaryFile&&) = delete;
  ~TemporaryFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::string& Path() const { return path_; }

  // Loops over short writes and retries on EINTR until every byte is written.
  base::Status Write(std::span<const uint8_t> bytes) {
    while (!bytes.empty()) {
      const ssize_t written = ::write(fd_.Get(), bytes.data(), bytes.size());
      if (written < 0 && errno == EINTR) continue;
      if (written < 0) return base::Fail(base::FileCallError("write", path_, errno));
      bytes = bytes.subspan(static_cast<size_t>(written));
    }
    return {};
  }

  // Flushes the content to the disk first, so that a crash after the move
  // cannot leave an empty program at the final path.
  base::Status Close() {
    if (::fsync(fd_.Get()) != 0) return base::Fail(base::FileCallError("fsync", path_, errno));
    // Release takes the descriptor out of fd_, so fd_ no longer holds it once it is closed here.
    if (::close(fd_.Release()) != 0) {
      return base::Fail(base::FileCallError("close", path_, errno));
    }
    return {};
  }

  base::Status MoveTo(const std::string& finalPath) {
    if (::rename(path_.c_str(), finalPath.c_str()) != 0) {
      return base::Fail(base::FileCallError("rename", path_ + " " + finalPath, errno));
    }
    // Cleared so the destructor leaves the moved file alone.
    path_.clear();
    return {};
  }

 private:
  TemporaryFile(std::string path, base::UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  base::UniqueFd fd_;
};

std::string Lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// A filename without a configured digest is refused even after a full download, and the message
// still carries the computed hash. Configured digests may be written in either case.
base::Status CheckDigest(const std::map<std::string, std::string>& expected,
                         const std::string& filename, const std::string& actual) {
  const auto entry = expected.find(filename);
  if (entry == expected.end()) {
    return base::Fail(fmt::format(
        "no expected SHA-256 configured for {}: refusing the downloaded file (SHA-256 {})",
        filename, actual));
  }
  if (Lowercase(entry->second) != actual) {
    return base::Fail(fmt::format("SHA-256 mismatch for {}: expected {}, got {}", filename,
                                  Lowercase(entry->second), actual));
  }
  return {};
}

}  // namespace

SolverDownloader NewSolverDownloader(std::string downloadDir,
                                     const base::DeploymentSettings& settings) {
  SolverDownloader downloader;
  downloader.BaseURL = settings.solver_download_url;
  downloader.DownloadDir = std::move(downloadDir);
  downloader.ExpectedSHA256 = settings.solver_sha256;
  downloader.CAFile = settings.ca_file;
  return downloader;
}

// Any value other than avx512 or cuda, the empty string included, selects the AVX2 build.
std::string getSolverName(std::string_view optimizeFor) {
  if (optimizeFor == "avx512") return "vesk2-solver-avx512";
  if (optimizeFor == "cuda") return "vesk2-solver-cuda";
  return "vesk2-solver-avx2";
}

base::Result<std::string> SolverDownloader::GetSolverPath(std::string_view optimizeFor) const {
  const std::string solverName = getSolverName(optimizeFor);
  const std::string localPath = (std::filesystem::path(DownloadDir) / solverName).string();
  // Creates the directory with mode 0755 before both the reuse check and the download, which
  // writes its temporary file there.
  if (auto created = base::MakeDirectories(DownloadDir, 0755); !created) {
    return base::Fail(base::Error::Wrap("failed to create download directory", created.error()));
  }
  if (reuseVerifiedLocalCopy(solverName, localPath)) {
    With("solver_path", localPath)
        .With("optimize_for", std::string(optimizeFor))
        .Info("Using verified local solver binary");
    return localPath;
  }
  With("solver_name", solverName)
      .With("download_url", BaseURL + "/" + solverName)
      .With("local_path", localPath)
      .Info("Downloading latest solver binary");
  if (auto downloaded = downloadFile(solverName, localPath); !downloaded) {
    return base::Fail(base::Error::Wrap("failed to download solver binary", downloaded.error()));
  }
  // mkstemp created the file as 0600; it is made 0755 only after it has passed the digest check
  // and sits at its final path.
  if (::chmod(localPath.c_str(), 0755) != 0) {
    return base::Fail(base::Error::Wrap("failed to make solver binary executable",
                                        base::FileCallError("chmod", localPath, errno)));
  }
  With("solver_path", localPath)
      .With("optimize_for", std::string(optimizeFor))
      .Info("Solver binary downloaded successfully");
  return localPath;
}

bool SolverDownloader::reuseVerifiedLocalCopy(const std::string& filename,
                                              const std::string& localPath) const {
  const auto expected = ExpectedSHA256.find(filename);
  // Without a configured digest no local copy is trusted, and the download that follows then fails
  // in CheckDigest.
  if (expected == ExpectedSHA256.end()) return false;
  auto adopted = AdoptVerifiedLocalCopy(localPath, Lowercase(expected->second));
  if (!adopted) {
    With("local_path", localPath).WithError(adopted.error()).Debug("Local solver binary not reused");
  }
  return adopted.has_value();
}

base::Status SolverDownloader::downloadFile(const std::string& filename,
                                            const std::string& targetPath) const {
  const std::string url = BaseURL + "/" + filename;
  With("url", url).With("target_path", targetPath).Debug("Starting file download");

  // The body goes straight to disk as it arrives, so the temporary file
  // exists from the start; every failure below removes it again.
  auto temporary = TemporaryFile::Create(targetPath);
  if (!temporary) {
    return base::Fail(base::Error::Wrap("failed to create temporary file", temporary.error()));
  }
  With("temp_path", temporary->Path())
      .With("final_path", targetPath)
      .Debug("Downloading to temporary file");
  auto hasher = crypto::Sha256Hasher::New();
  if (!hasher) return base::Fail(base::Error::Wrap("failed to download file", hasher.error()));

  std::optional<base::Error> writeError;
  // Writes each piece before hashing it; on failure it keeps the error and returns false to the
  // HTTP client.
  const base::BodySink toFile = [&](std::span<const uint8_t> piece) {
    auto written = temporary->Write(piece);
    if (written) written = hasher->Update(piece);
    if (!written) writeError = written.error();
    return written.has_value();
  };
  base::HttpClientOptions options;
  options.timeout = Timeout;
  options.ca_file = CAFile;
  options.max_redirects = kMaxRedirects;
  base::HttpRequest request;
  request.method = "GET";
  request.url = url;
  auto status = base::HttpClient(options).Stream(base::Context::Background(), request, toFile);
  // Checked before the stream status, since the stored write or hash error is the more precise
  // cause when a piece was refused.
  if (writeError) {
    return base::Fail(base::Error::Wrap("failed to write to temporary file", *writeError));
  }
  if (!status) return base::Fail(base::Error::Wrap("failed to download file", status.error()));
  // Only 200 counts, with redirects followed by the client. Any body of another status written so
  // far is removed along with the temporary file.
  if (*status != 200) return base::Fail(fmt::format("download failed with status: {}", *status));

  if (auto closed = temporary->Close(); !closed) {
    return base::Fail(base::Error::Wrap("failed to close temporary file", closed.error()));
  }
  auto digest = hasher->Finish();
  if (!digest) return base::Fail(base::Error::Wrap("failed to download file", digest.error()));
  // Compared before the move, so a file whose digest differs never reaches the target path, and
  // any earlier copy there stays.
  if (auto verified = CheckDigest(ExpectedSHA256, filename, crypto::EncodeHex(*digest));
      !verified) {
    return verified;
  }
  if (auto moved = temporary->MoveTo(targetPath); !moved) {
    return base::Fail(
        base::Error::Wrap("failed to move temporary file to final location", moved.error()));
  }
  With("url", url).With("target_path", targetPath).Debug("File download completed successfully");
  return {};
}

}  // namespace korvane::solver
