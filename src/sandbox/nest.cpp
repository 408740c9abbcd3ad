#include "sandbox/nest.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
namespace {

struct NamespaceFile {
  const char* name;
  int type;
};

// The user namespace first: joining it gives the rights to join the others.
constexpr std::array<NamespaceFile, 5> kNestFiles = {{{"user", CLONE_NEWUSER},
                                                      {"mnt", CLONE_NEWNS},
                                                      {"net", CLONE_NEWNET},
                                                      {"ipc", CLONE_NEWIPC},
                                                      {"pid_for_children", CLONE_NEWPID}}};

bool SameFile(int fd, const char* path) {
  struct stat ours{};
  struct stat theirs{};
  return ::stat(path, &ours) == 0 && ::fstat(fd, &theirs) == 0 && ours.st_dev == theirs.st_dev &&
         ours.st_ino == theirs.st_ino;
}

}  // namespace

base::Result<bool> JoinNest(pid_t holder) {
  // All opened first, while this process may still read the holder's.
  std::array<base::UniqueFd, kNestFiles.size()> files;
  for (size_t i = 0; i < kNestFiles.size(); ++i) {
    const std::string path = fmt::format("/proc/{}/ns/{}", holder, kNestFiles[i].name);
    files[i] = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!files[i].Valid()) return base::Fail(base::FileCallError("open", path, errno));
  }
  // A process whose children are born in this PID namespace holds no nest:
  // the holder is gone and another process has its ID.
  if (SameFile(files.back().Get(), "/proc/self/ns/pid")) return base::Fail("the nest is gone");
  // A nest made by root has no user namespace of its own.
  const bool ownUser = !SameFile(files[0].Get(), "/proc/self/ns/user");
  for (size_t i = ownUser ? 0 : 1; i < kNestFiles.size(); ++i) {
    if (::setns(files[i].Get(), kNestFiles[i].type) != 0) {
      return base::Fail(CallError(fmt::format("setns {}", kNestFiles[i].name).c_str(), errno));
    }
  }
  return ownUser;
}

base::Result<std::string> NestPidNamespace(pid_t holder) {
  const std::string path = fmt::format("/proc/{}/ns/pid_for_children", holder);
  std::error_code error;
  const std::filesystem::path name = std::filesystem::read_symlink(path, error);
  if (error) return base::Fail(base::FileCallError("readlink", path, error.value()));
  return name.string();
}

}  // namespace korvane::sandbox
