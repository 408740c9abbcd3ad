/*
 * Writes a file so that it either keeps its old contents or holds the whole new content. The
 * content goes into a temporary file that mkstemp creates next to the target. It is written in
 * full, fsynced, closed, optionally passed to the caller's check, and then renamed over the
 * target. If any step fails after the temporary exists, it is unlinked. Each error names the
 * failing step, the path and the errno text.
 */
#include "localpool/private_file.hpp"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

namespace korvane::localpool {
namespace {

base::Error SystemError(std::string_view step, const std::filesystem::path& path) {
  // Call this straight after the failing system call, because errno is read here and any later
  // call may overwrite it.
  return base::Error(fmt::format("{} {}: {}", step, path.string(), std::strerror(errno)));
}

base::Status WriteAll(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    // write may store fewer bytes than asked, so remove_prefix drops the part already written and
    // the loop sends the rest; a call cut short by EINTR is simply retried.
    const ssize_t written = ::write(fd, content.data(), content.size());
    if (written < 0 && errno == EINTR) continue;
    if (written < 0) return base::Fail(SystemError("write", path));
    content.remove_prefix(static_cast<size_t>(written));
  }
  // The data must be on disk before the rename makes the final name point at them.
  if (::fsync(fd) != 0) return base::Fail(SystemError("fsync", path));
  return {};
}

}  // namespace

base::Status WritePrivateFile(const std::filesystem::path& path, std::string_view content,
                              const TemporaryFileCheck& check) {
  // A bare name such as "a.json" has an empty parent, so "." keeps the temporary in the target's
  // folder, where the rename stays on one filesystem.
  const auto folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  // For "a.json" this gives "./.tmp-a.json-XXXXXX"; mkstemp rewrites the six X in place, which is
  // why the name lives in a mutable string.
  std::string temporary =
      (folder / fmt::format(".tmp-{}-XXXXXX", path.filename().string())).string();
  // mkstemp creates the file with mode 0600.
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) return base::Fail(SystemError("create temporary file in", folder));
  auto written = WriteAll(fd, content, temporary);
  // A close error is recorded only when writing succeeded, so the first error is the one reported.
  if (::close(fd) != 0 && written) written = base::Fail(SystemError("close", temporary));
  // The check sees the complete, closed file under its temporary name.
  if (written && check) written = check(temporary);
  if (written && ::rename(temporary.c_str(), path.c_str()) != 0) {
    written = base::Fail(SystemError("rename to", path));
  }
  // This covers every failure after creation, including a refused check or a failed rename.
  if (!written) ::unlink(temporary.c_str());
  return written;
}

}  // namespace korvane::localpool
