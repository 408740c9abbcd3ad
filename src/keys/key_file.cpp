/*
 * Reads the key file whole and creates it once. Reads go through a stack buffer that is wiped on
 * every exit, and creation is handed to the durable-file helper with owner-only permissions.
 */
#include "keys/key_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/unique_fd.hpp"
#include "crypto/wipe.hpp"

namespace korvane::keys {
namespace {

constexpr mode_t kKeyFileMode = 0600;

base::Error SystemError(std::string_view operation, const std::string& path, int error_number) {
  return base::Error(fmt::format("{} {}: {}", operation, path, std::strerror(error_number)));
}

}  // namespace

base::Result<std::string> ReadKeyFile(const std::string& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return base::Fail(SystemError("open", path, errno));
  // Zeroed by ScopedWipe on every return, including the error paths.
  std::array<uint8_t, 4096> buffer;
  crypto::ScopedWipe wipe_buffer(buffer);
  std::string content;
  content.reserve(buffer.size());  // a key file fits: no stray copies from growth
  for (;;) {
    const ssize_t count = ::read(file.Get(), buffer.data(), buffer.size());
    // A read interrupted by a signal is retried rather than reported.
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      // The partial content is wiped before it is dropped with the error.
      crypto::Wipe(content);
      return base::Fail(SystemError("read", path, errno));
    }
    // End of file: everything read so far is the result, empty for an empty file.
    if (count == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
  }
}

base::Result<base::Creation> CreateKeyFile(const std::string& path, std::string_view content) {
  return base::CreateFileDurably(path, content, kKeyFileMode);
}

}  // namespace korvane::keys
