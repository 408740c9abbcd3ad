/*
 * Enter puts the calling thread into its own mount namespace, once. Tmpfs and ReadOnly mount there
 * and push each target onto mounted_. Undo and the destructor unmount from the back of that list.
 * FillDisk stands apart and writes until the file system holding a path takes no more.
 */
#include "support/private_mounts.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/unique_fd.hpp"

namespace korvane::testing {
namespace {

// It reads errno, so it must be called straight after the call that failed.
base::Status CallFailed(const std::string& call) {
  return base::Fail(fmt::format("{}: {}", call, std::strerror(errno)));
}

}  // namespace

PrivateMounts::~PrivateMounts() {
  while (!mounted_.empty()) {
    // A mount that Undo cannot remove, such as a busy one, is detached lazily and then dropped, so
    // the loop always ends.
    if (!Undo()) {
      // Left to the namespace, which ends with the process.
      ::umount2(mounted_.back().c_str(), MNT_DETACH);
      mounted_.pop_back();
    }
  }
}

std::string PrivateMounts::Unavailable() {
  if (::geteuid() != 0) return "mounting a file system for the test needs root";
  return {};
}

// Mounts made after this stay in the thread's own namespace: private, so
// they are not passed back to the namespace it came from.
base::Status PrivateMounts::Enter() {
  // A repeat call returns at once, so each mount method can call Enter first.
  if (entered_) return {};
  if (::unshare(CLONE_NEWNS) != 0) return CallFailed("unshare(CLONE_NEWNS)");
  // Making / recursively private keeps later mounts from spreading to the peers of the original
  // namespace.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return CallFailed("mount --make-rprivate /");
  }
  entered_ = true;
  return {};
}

base::Status PrivateMounts::Tmpfs(const std::filesystem::path& at, size_t bytes) {
  if (auto entered = Enter(); !entered) return entered;
  const std::string options = fmt::format("size={},mode=0755", bytes);
  if (::mount("tmpfs", at.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
    return CallFailed("mount tmpfs " + at.string());
  }
  mounted_.push_back(at.string());
  return {};
}

base::Status PrivateMounts::ReadOnly(const std::filesystem::path& folder) {
  if (auto entered = Enter(); !entered) return entered;
  // A bind mount's read-only flag can only be set by a second remount, so this takes two steps.
  if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    return CallFailed("mount --bind " + folder.string());
  }
  // The bind is recorded before the remount, so if the remount fails, Undo can still remove it.
  mounted_.push_back(folder.string());
  if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
    return CallFailed("mount -o remount,bind,ro " + folder.string());
  }
  return {};
}

base::Status PrivateMounts::Undo() {
  if (mounted_.empty()) return base::Fail("nothing is mounted");
  // With flags 0 a busy mount fails and stays on the list.
  if (::umount2(mounted_.back().c_str(), 0) != 0) return CallFailed("umount " + mounted_.back());
  mounted_.pop_back();
  return {};
}

size_t FillDisk(const std::filesystem::path& path) {
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd.Valid()) return 0;
  const std::string block(4096, 'x');
  size_t written = 0;
  for (;;) {
    const ssize_t count = ::write(fd.Get(), block.data(), block.size());
    // A full disk shows up as a failed or zero-byte write; a short write is counted at its real
    // size.
    if (count <= 0) break;
    written += static_cast<size_t>(count);
  }
  // The last bytes: a block may not fit where a few still do.
  while (::write(fd.Get(), "x", 1) == 1) ++written;
  return written;
}

}  // namespace korvane::testing
