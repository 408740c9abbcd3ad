#include "base/durable_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"

namespace korvane::base {
namespace {

Status WriteAll(int fd, std::string_view content, const std::string& path) {
  while (!content.empty()) {
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return Fail(FileCallError("write", path, errno));
    content.remove_prefix(static_cast<size_t>(written));
  }
  return {};
}

Status WriteTemporary(int fd, std::string_view content, mode_t mode, const std::string& path) {
  // mkstemp made it 0600; the final mode must not depend on the umask.
  if (::fchmod(fd, mode) != 0) return Fail(FileCallError("chmod", path, errno));
  if (auto written = WriteAll(fd, content, path); !written) return written;
  if (::fsync(fd) != 0) return Fail(FileCallError("fsync", path, errno));
  return {};
}

}  // namespace

Status SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(FileCallError("open", folder, errno));
  if (::fsync(fd.Get()) != 0) return Fail(FileCallError("fsync", folder, errno));
  return {};
}

Status WriteFileDurably(const std::string& path, std::string_view content, mode_t mode) {
  const std::filesystem::path target(path);
  const std::string folder = target.has_parent_path() ? target.parent_path().string() : ".";
  std::string temporary =
      (std::filesystem::path(folder) /
       (std::string(kTemporaryFilePrefix) + target.filename().string() + "-XXXXXX"))
          .string();
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.Valid()) return Fail(FileCallError("open", temporary, errno));
  Status status = WriteTemporary(fd.Get(), content, mode, temporary);
  if (::close(fd.Release()) != 0 && status) status = Fail(FileCallError("close", temporary, errno));
  if (status && ::rename(temporary.c_str(), path.c_str()) != 0) {
    status = Fail(FileCallError("rename", temporary + " " + path, errno));
  }
  if (!status) {
    ::unlink(temporary.c_str());
    return status;
  }
  return SyncFolder(folder);
}

}  // namespace korvane::base
