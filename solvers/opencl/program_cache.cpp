/*
 * Keeps built device programs as files named by a digest of their key, and checks each one fully
 * before returning it. Store writes a header followed by the binary into a uniquely named
 * temporary file and renames it over the entry. The header holds the magic, the key digest, the
 * little-endian length and the binary digest. Load returns an entry only if it is a small regular
 * file and every header field matches. Open only checks the folder, and Load and Store then reach
 * it by path.
 */
#include "opencl/program_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "opencl/field_digest.hpp"
#include "opencl/private_folder.hpp"

namespace korvane::solveropencl {
namespace {

namespace fs = std::filesystem;

// Entry layout: magic, key digest, binary length (little-endian), binary
// digest, binary.
constexpr std::array<uint8_t, 8> kMagic = {'K', 'V', 'C', 'L', 'P', 'R', 'G', '1'};
constexpr size_t kDigestSize = crypto::kBlake3DigestSize;
// With BLAKE3's 32-byte digest this is 8 + 32 + 8 + 32 = 80 bytes.
constexpr size_t kHeaderSize = kMagic.size() + kDigestSize + 8 + kDigestSize;
// Far above any real program binary; a larger file is not read at all.
constexpr uint64_t kMaxBinarySize = 64ull << 20;
// Temporary files older than this were left by a run that was killed while
// writing; younger ones may belong to a run still writing.
constexpr auto kStaleTemporaryAge = std::chrono::hours(1);
constexpr std::string_view kTemporaryPrefix = ".tmp-";

crypto::Blake3Digest KeyDigest(const ProgramKey& key) {
  // Every field goes into the digest, so a change of driver version or build options alone gives a
  // new entry name.
  return DigestOfFields({key.platform_name, key.platform_version, key.device_name, key.device_version,
                         key.driver_version, key.source, key.build_options});
}

std::optional<base::Bytes> ReadSmallFile(const fs::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  struct stat info {};
  // The size is checked before allocating, so an oversized file is never read into memory.
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<uint64_t>(info.st_size) > kHeaderSize + kMaxBinarySize) {
    return std::nullopt;
  }
  base::Bytes content(static_cast<size_t>(info.st_size));
  size_t done = 0;
  while (done < content.size()) {
    const ssize_t got = ::read(fd.Get(), content.data() + done, content.size() - done);
    if (got < 0 && errno == EINTR) continue;
    // A zero read before reaching the size that fstat reported means the file shrank, and the
    // entry is then treated as absent.
    if (got <= 0) return std::nullopt;
    done += static_cast<size_t>(got);
  }
  return content;
}

base::Status WriteAll(int fd, std::span<const uint8_t> bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return base::Fail(base::FileCallError("write", path, errno));
    bytes = bytes.subspan(static_cast<size_t>(written));
  }
  return {};
}

void RemoveStaleTemporaries(const fs::path& folder) {
  std::error_code error;
  const auto now = fs::file_time_type::clock::now();
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(kTemporaryPrefix)) continue;
    const auto written = fs::last_write_time(entry.path(), error);
    // Only names with the temporary prefix that are older than the limit are removed, and errors
    // are ignored, so they never fail the store.
    if (!error && now - written > kStaleTemporaryAge) fs::remove(entry.path(), error);
  }
}

}  // namespace

std::string ProgramKey::Digest() const { return crypto::EncodeHex(KeyDigest(*this)); }

std::optional<fs::path> ProgramCache::FolderFromEnvironment(
    const solverprogram::EnvironmentLookup& environment) {
  const auto set = [&](const char* name) -> std::optional<fs::path> {
    const char* value = environment(name);
    // An empty value counts as unset, so KORVANE_OPENCL_CACHE_DIR= falls through to the next
    // source.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return fs::path(value);
  };
  if (auto folder = set("KORVANE_OPENCL_CACHE_DIR")) return folder;
  // A relative XDG_CACHE_HOME is invalid and to be ignored.
  if (auto xdg = set("XDG_CACHE_HOME"); xdg && xdg->is_absolute()) {
    return *xdg / "korvane" / "opencl";
  }
  if (auto home = set("HOME")) return *home / ".cache" / "korvane" / "opencl";
  return std::nullopt;
}

base::Result<ProgramCache> ProgramCache::Open(const fs::path& folder) {
  if (auto usable = OpenPrivateFolder(folder); !usable) return base::Fail(usable.error());
  return ProgramCache(folder);
}

fs::path ProgramCache::EntryPath(const ProgramKey& key) const {
  return folder_ / (key.Digest() + ".bin");
}

std::optional<base::Bytes> ProgramCache::Load(const ProgramKey& key) const {
  auto content = ReadSmallFile(EntryPath(key));
  if (!content || content->size() < kHeaderSize) return std::nullopt;
  const std::span<const uint8_t> entry(*content);
  const auto key_digest = KeyDigest(key);
  uint64_t length = 0;
  for (size_t byte = 0; byte < 8; ++byte) {
    // The length is little-endian: bytes 00 10 00 00 00 00 00 00 give 4096.
    length |= static_cast<uint64_t>(entry[kMagic.size() + kDigestSize + byte]) << (8 * byte);
  }
  const auto stored_digest = entry.subspan(kMagic.size() + kDigestSize + 8, kDigestSize);
  const auto binary = entry.subspan(kHeaderSize);
  // The length must equal exactly what follows the header, so a cut-short file or one with
  // trailing bytes fails before any hashing.
  if (!std::equal(kMagic.begin(), kMagic.end(), entry.begin()) ||
      !std::equal(key_digest.begin(), key_digest.end(), entry.begin() + kMagic.size()) ||
      length != binary.size()) {
    return std::nullopt;
  }
  const auto binary_digest = crypto::Blake3Hash({binary});
  if (!std::equal(binary_digest.begin(), binary_digest.end(), stored_digest.begin())) {
    return std::nullopt;
  }
  return base::Bytes(binary.begin(), binary.end());
}

base::Status ProgramCache::Store(const ProgramKey& key, std::span<const uint8_t> binary) const {
  RemoveStaleTemporaries(folder_);
  base::Bytes entry(kMagic.begin(), kMagic.end());
  const auto key_digest = KeyDigest(key);
  entry.insert(entry.end(), key_digest.begin(), key_digest.end());
  for (size_t byte = 0; byte < 8; ++byte) {
    entry.push_back(static_cast<uint8_t>(static_cast<uint64_t>(binary.size()) >> (8 * byte)));
  }
  const auto binary_digest = crypto::Blake3Hash({binary});
  entry.insert(entry.end(), binary_digest.begin(), binary_digest.end());
  entry.insert(entry.end(), binary.begin(), binary.end());

  // The pid keeps processes apart and the shared counter keeps threads of one process apart;
  // O_EXCL then refuses any name that still exists.
  static std::atomic<uint64_t> sequence = 0;
  const fs::path final_path = EntryPath(key);
  const fs::path temporary =
      folder_ / fmt::format("{}{}-{}-{}", kTemporaryPrefix, final_path.filename().string(),
                            ::getpid(), sequence++);
  base::UniqueFd fd(
      ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd.Valid()) return base::Fail(base::FileCallError("open", temporary.string(), errno));
  auto written = WriteAll(fd.Get(), entry, temporary.string());
  // Release hands the descriptor to close, whose result is checked so that a write error reported
  // at close is never published by the rename.
  if (written && ::close(fd.Release()) != 0) {
    written = base::Fail(base::FileCallError("close", temporary.string(), errno));
  }
  // rename replaces the entry in one step, so a concurrent Load sees either the old file or the
  // new one.
  if (written && ::rename(temporary.c_str(), final_path.c_str()) != 0) {
    written = base::Fail(base::FileCallError("rename", temporary.string(), errno));
  }
  // On any failure the temporary file is removed rather than left for a later cleanup.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace korvane::solveropencl
