/*
 * Decides whether a solver program already on disk may be reused. It opens the path without
 * following a symlink and checks, through that same descriptor, that it is a regular file. It then
 * hashes the contents in 64 KiB reads and compares the hex digest with the expected one. Only
 * after a match does it set mode 0755, again through the descriptor, so the file that was checked
 * is the file that changes.
 */
#include "solver/local_solver_copy.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "crypto/hex.hpp"
#include "crypto/sha256.hpp"

namespace korvane::solver {
namespace {

// O_NOFOLLOW refuses a symlink at the path itself; O_NONBLOCK keeps a FIFO
// there from holding the start-up in open().
base::Result<base::UniqueFd> OpenRegularFile(const std::string& path) {
  // O_CLOEXEC keeps this descriptor out of any process the miner starts later.
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::FileCallError("open", path, errno));
  struct stat info{};
  if (::fstat(fd.Get(), &info) != 0) {
    return base::Fail(base::FileCallError("fstat", path, errno));
  }
  // This is tested on the opened descriptor rather than the path, so the file hashed below is the
  // one classified here; a directory or FIFO stops here.
  if (!S_ISREG(info.st_mode)) return base::Fail(fmt::format("{} is not a regular file", path));
  return fd;
}

base::Result<std::string> Sha256Hex(int fd, const std::string& path) {
  auto hasher = crypto::Sha256Hasher::New();
  if (!hasher) return base::Fail(hasher.error());
  // The 64 KiB buffer lives on the stack for each call.
  std::array<uint8_t, 64 * 1024> buffer{};
  for (;;) {
    const ssize_t got = ::read(fd, buffer.data(), buffer.size());
    // A read interrupted by a signal is retried instead of failing the check.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(base::FileCallError("read", path, errno));
    // At end of file the digest covers every byte read.
    if (got == 0) break;
    if (auto fed = hasher->Update(std::span(buffer.data(), static_cast<size_t>(got))); !fed) {
      return base::Fail(fed.error());
    }
  }
  auto digest = hasher->Finish();
  if (!digest) return base::Fail(digest.error());
  return crypto::EncodeHex(*digest);
}

}  // namespace

base::Status AdoptVerifiedLocalCopy(const std::string& path, std::string_view expectedSha256) {
  auto fd = OpenRegularFile(path);
  if (!fd) return base::Fail(fd.error());
  auto actual = Sha256Hex(fd->Get(), path);
  if (!actual) return base::Fail(actual.error());
  // This compares the two hex strings byte for byte; on a mismatch the file and its mode are left
  // untouched.
  if (*actual != expectedSha256) {
    return base::Fail(
        fmt::format("SHA-256 of {} is {}, expected {}", path, *actual, expectedSha256));
  }
  // Through the descriptor, so the mode changes on the very file checked.
  if (::fchmod(fd->Get(), 0755) != 0) {
    return base::Fail(base::FileCallError("chmod", path, errno));
  }
  return {};
}

}  // namespace korvane::solver
