#include "sandbox/mount_tree.hpp"

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
namespace {

namespace fs = std::filesystem;

// The new root is built on a tmpfs mounted here, then made the root. Any
// folder will do: what lies under it is hidden only in this namespace.
constexpr const char* kBuildFolder = "/tmp";
constexpr const char* kProc = "/proc";
constexpr unsigned long kQuietFlags = MS_NOSUID | MS_NODEV;

// One thing placed in the new root.
struct Placement {
  enum class Kind { Copy, Link, Tmpfs, Proc };
  std::string path;
  Kind kind = Kind::Copy;
  bool writable = false;
  std::string linkTarget = {};
  // A copy of the tree at `path`, taken before anything was covered.
  base::UniqueFd tree = {};
};

bool UnderProc(const fs::path& path) {
  const fs::path proc(kProc);
  return std::mismatch(proc.begin(), proc.end(), path.begin(), path.end()).first == proc.end();
}

std::vector<Placement> Grants(const SandboxPolicy& policy) {
  std::vector<Placement> grants;
  auto add = [&](const std::vector<std::string>& paths, bool writable) {
    for (const std::string& path : paths) {
      const fs::path normal = fs::absolute(path).lexically_normal();
      if (normal == "/" || UnderProc(normal)) continue;
      std::string text = normal.string();
      if (text.ends_with('/')) text.pop_back();
      grants.push_back({.path = text, .writable = writable});
    }
  };
  add(policy.readExecute, false);
  add(policy.readOnly, false);
  add(policy.readWrite, true);
  return grants;
}

// A copy of this namespace's /proc, for where a fresh one may not be
// mounted: a user namespace may mount a /proc only where a whole one is in
// view, and a service's /proc is often narrowed (systemd's ProcSubset=pid,
// ProtectKernelTunables=). The copy shows the host's processes, but only
// those its own hidepid= lets a reader see, which under such a service is
// the reader's own kind: a solver, confined and not dumpable by any other,
// sees its run's processes.
base::UniqueFd ThisProc() {
  base::UniqueFd tree(::open_tree(AT_FDCWD, kProc, OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
  mount_attr quiet{.attr_set = MOUNT_ATTR_NOSUID | MOUNT_ATTR_NODEV | MOUNT_ATTR_NOEXEC,
                   .attr_clr = 0, .propagation = 0, .userns_fd = 0};
  if (tree.Valid() && ::mount_setattr(tree.Get(), "", AT_EMPTY_PATH | AT_RECURSIVE, &quiet, sizeof quiet) != 0) {
    return {};
  }
  return tree;
}

// What every program expects besides the grants; placed after them, so a
// grant never shows what they hide.
std::vector<Placement> PrivatePlaces() {
  std::vector<Placement> places;
  places.push_back({.path = "/tmp", .kind = Placement::Kind::Tmpfs});
  places.push_back({.path = "/dev/shm", .kind = Placement::Kind::Tmpfs});
  places.push_back({.path = kProc, .kind = Placement::Kind::Proc, .tree = ThisProc()});
  for (const auto& [name, target] : {std::pair{"fd", "/proc/self/fd"}, {"stdin", "/proc/self/fd/0"},
                                     {"stdout", "/proc/self/fd/1"}, {"stderr", "/proc/self/fd/2"}}) {
    places.push_back({.path = std::string("/dev/") + name, .kind = Placement::Kind::Link, .linkTarget = target});
  }
  return places;
}

// Sets the read-only flag and leaves the others as they are (a mount copied
// from a more privileged namespace keeps flags that may not be cleared).
bool MakeReadOnly(int dirFd, const char* path, unsigned flags) {
  mount_attr readOnly{.attr_set = MOUNT_ATTR_RDONLY, .attr_clr = 0, .propagation = 0, .userns_fd = 0};
  return ::mount_setattr(dirFd, path, flags, &readOnly, sizeof readOnly) == 0;
}

// Takes a copy of the tree at a grant's path while the host's tree is still
// in view; a path that does not exist is left out, a link is made again.
base::Result<bool> TakeTree(Placement& grant) {
  struct stat info{};
  if (::lstat(grant.path.c_str(), &info) != 0) {
    if (errno == ENOENT || errno == ENOTDIR || errno == EACCES) return false;
    return base::Fail(base::FileCallError("lstat", grant.path, errno));
  }
  if (S_ISLNK(info.st_mode)) {
    std::error_code error;
    grant.linkTarget = fs::read_symlink(grant.path, error).string();
    if (error) return base::Fail(base::FileCallError("readlink", grant.path, error.value()));
    grant.kind = Placement::Kind::Link;
    return true;
  }
  grant.tree = base::UniqueFd(::open_tree(AT_FDCWD, grant.path.c_str(),
                                          OPEN_TREE_CLONE | OPEN_TREE_CLOEXEC | AT_RECURSIVE));
  if (!grant.tree.Valid()) return base::Fail(base::FileCallError("open_tree", grant.path, errno));
  if (!grant.writable && !MakeReadOnly(grant.tree.Get(), "", AT_EMPTY_PATH | AT_RECURSIVE)) {
    return base::Fail(base::FileCallError("make read-only", grant.path, errno));
  }
  return true;
}

base::Status MakeFolders(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return base::Fail(base::FileCallError("mkdir", folder.string(), error.value()));
  return {};
}

// The place a copied tree is mounted on: a folder, or an empty file for a
// file's tree. One that exists (inside a grant above it) is used as it is.
base::Status MakeMountPoint(const fs::path& place, int tree) {
  if (auto made = MakeFolders(place.parent_path()); !made) return made;
  struct stat info{};
  if (::fstat(tree, &info) != 0) return base::Fail(CallError("fstat a copied tree", errno));
  if (S_ISDIR(info.st_mode)) {
    if (::mkdir(place.c_str(), 0755) != 0 && errno != EEXIST) {
      return base::Fail(base::FileCallError("mkdir", place.string(), errno));
    }
    return {};
  }
  base::UniqueFd file(::open(place.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (!file.Valid()) return base::Fail(base::FileCallError("create", place.string(), errno));
  return {};
}

base::Status MountFresh(const fs::path& place, const char* type, unsigned long flags, const char* options) {
  if (auto made = MakeFolders(place); !made) return made;
  if (::mount(type, place.c_str(), type, flags, options) != 0) {
    return base::Fail(base::FileCallError(std::string("mount ") + type, place.string(), errno));
  }
  return {};
}

base::Status Place(const Placement& placement, const fs::path& root) {
  const fs::path place = root / fs::path(placement.path).relative_path();
  switch (placement.kind) {
    case Placement::Kind::Copy: {
      if (auto made = MakeMountPoint(place, placement.tree.Get()); !made) return made;
      if (::move_mount(placement.tree.Get(), "", AT_FDCWD, place.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        return base::Fail(base::FileCallError("move_mount", placement.path, errno));
      }
      return {};
    }
    case Placement::Kind::Link:
      if (auto made = MakeFolders(place.parent_path()); !made) return made;
      // A link that a grant above already holds (all of /dev granted) stays.
      if (::symlink(placement.linkTarget.c_str(), place.c_str()) != 0 && errno != EEXIST) {
        return base::Fail(base::FileCallError("symlink", placement.path, errno));
      }
      return {};
    case Placement::Kind::Tmpfs:
      return MountFresh(place, "tmpfs", kQuietFlags, "mode=1777,size=1m");
    case Placement::Kind::Proc: {
      auto fresh = MountFresh(place, "proc", kQuietFlags | MS_NOEXEC, nullptr);
      if (fresh || !placement.tree.Valid()) return fresh;
      if (::move_mount(placement.tree.Get(), "", AT_FDCWD, place.c_str(), MOVE_MOUNT_F_EMPTY_PATH) != 0) {
        return fresh;
      }
      return {};
    }
  }
  return {};
}

// Makes the folder the root of this mount namespace and lets go of the old
// root, which is stacked beneath it until then.
base::Status PivotInto(const char* folder) {
  if (::chdir(folder) != 0) return base::Fail(base::FileCallError("chdir", folder, errno));
  if (::syscall(SYS_pivot_root, ".", ".") != 0) return base::Fail(CallError("pivot_root", errno));
  if (::umount2(".", MNT_DETACH) != 0) return base::Fail(CallError("detach the old root", errno));
  if (::chdir("/") != 0) return base::Fail(CallError("chdir /", errno));
  if (!MakeReadOnly(AT_FDCWD, "/", 0)) return base::Fail(CallError("make the root read-only", errno));
  return {};
}

}  // namespace

base::Status BuildMountTree(const SandboxPolicy& policy) {
  // Nothing done here may reach the host's namespace, nor the other way round.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return base::Fail(CallError("make the mounts private", errno));
  }
  std::vector<Placement> placements;
  for (Placement& grant : Grants(policy)) {
    auto taken = TakeTree(grant);
    if (!taken) return base::Fail(taken.error());
    if (*taken) placements.push_back(std::move(grant));
  }
  for (Placement& place : PrivatePlaces()) placements.push_back(std::move(place));
  // A folder's own placement comes before those beneath it; among equals,
  // the later one covers the earlier.
  std::stable_sort(placements.begin(), placements.end(),
                   [](const Placement& a, const Placement& b) { return a.path < b.path; });
  if (::mount("tmpfs", kBuildFolder, "tmpfs", kQuietFlags, "mode=0755,size=1m") != 0) {
    return base::Fail(base::FileCallError("mount tmpfs", kBuildFolder, errno));
  }
  for (const Placement& placement : placements) {
    if (auto placed = Place(placement, kBuildFolder); !placed) return placed;
  }
  return PivotInto(kBuildFolder);
}

}  // namespace korvane::sandbox
