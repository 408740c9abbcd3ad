#include "base/durable_file.hpp"

#include <fcntl.h>
#include <stdio.h>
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

std::string FolderOf(const std::string& path) {
  const std::filesystem::path target(path);
  return target.has_parent_path() ? target.parent_path().string() : ".";
}

// A new file in the folder of `path`, holding `content` with `mode` and
// flushed to the disk; gives its path. Nothing is left behind on error.
Result<std::string> WriteTemporaryBeside(const std::string& path, std::string_view content, mode_t mode) {
  std::string temporary =
      (std::filesystem::path(FolderOf(path)) /
       (std::string(kTemporaryFilePrefix) + std::filesystem::path(path).filename().string() + "-XXXXXX"))
          .string();
  UniqueFd fd(::mkstemp(temporary.data()));
  if (!fd.Valid()) return Fail(FileCallError("open", temporary, errno));
  Status status = WriteTemporary(fd.Get(), content, mode, temporary);
  if (::close(fd.Release()) != 0 && status) status = Fail(FileCallError("close", temporary, errno));
  if (!status) {
    ::unlink(temporary.c_str());
    return Fail(status.error());
  }
  return temporary;
}

// Gives `from` the name `to` unless that name is taken; 0 or the error
// number. A file system that cannot refuse in the rename itself (it answers
// EINVAL) gets a hard link instead, which never replaces either.
int MoveUnlessTaken(const std::string& from, const std::string& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL) return errno;
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  ::unlink(from.c_str());
  return 0;
}

}  // namespace

Status SyncFolder(const std::string& folder) {
  UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return Fail(FileCallError("open", folder, errno));
  if (::fsync(fd.Get()) != 0) return Fail(FileCallError("fsync", folder, errno));
  return {};
}

Status WriteFileDurably(const std::string& path, std::string_view content, mode_t mode) {
  auto temporary = WriteTemporaryBeside(path, content, mode);
  if (!temporary) return Fail(temporary.error());
  if (::rename(temporary->c_str(), path.c_str()) != 0) {
    const Error error = FileCallError("rename", *temporary + " " + path, errno);
    ::unlink(temporary->c_str());
    return Fail(error);
  }
  return SyncFolder(FolderOf(path));
}

Result<Creation> CreateFileDurably(const std::string& path, std::string_view content, mode_t mode) {
  auto temporary = WriteTemporaryBeside(path, content, mode);
  if (!temporary) return Fail(temporary.error());
  if (const int error = MoveUnlessTaken(*temporary, path); error != 0) {
    ::unlink(temporary->c_str());
    if (error == EEXIST) return Creation::FoundExisting;
    return Fail(FileCallError("rename", *temporary + " " + path, error));
  }
  if (auto synced = SyncFolder(FolderOf(path)); !synced) return Fail(synced.error());
  return Creation::Created;
}

}  // namespace korvane::base
