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

base::Status WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return base::Fail(SystemError("write", path, errno));
    content.remove_prefix(static_cast<size_t>(written));
  }
  if (::fsync(fd) != 0) return base::Fail(SystemError("fsync", path, errno));
  return {};
}

}  // namespace

base::Result<std::string> ReadKeyFile(const std::string& path) {
  base::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.Valid()) return base::Fail(SystemError("open", path, errno));
  std::array<uint8_t, 4096> buffer;
  crypto::ScopedWipe wipe_buffer(buffer);
  std::string content;
  content.reserve(buffer.size());  // a key file fits: no stray copies from growth
  for (;;) {
    const ssize_t count = ::read(file.Get(), buffer.data(), buffer.size());
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) {
      crypto::Wipe(content);
      return base::Fail(SystemError("read", path, errno));
    }
    if (count == 0) return content;
    content.append(reinterpret_cast<const char*>(buffer.data()), static_cast<size_t>(count));
  }
}

base::Status CreateKeyFile(const std::string& path, std::string_view content) {
  base::UniqueFd file(
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, kKeyFileMode));
  if (!file.Valid()) return base::Fail(SystemError("open", path, errno));
  // The mode must not depend on the process's file-creation mask.
  base::Status status = ::fchmod(file.Get(), kKeyFileMode) == 0
                            ? WriteAll(file.Get(), content, path)
                            : base::Fail(SystemError("chmod", path, errno));
  if (::close(file.Release()) != 0 && status)
    status = base::Fail(SystemError("close", path, errno));
  if (!status) ::unlink(path.c_str());
  return status;
}

}  // namespace korvane::keys
