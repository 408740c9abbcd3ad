#include "base/trampoline_location.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fmt/format.h>

#include "base/exec_trampoline.hpp"
#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"

namespace korvane::base {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSelf = "/proc/self/exe";

bool IsWithin(const fs::path& path, const fs::path& folder) {
  return path.string().starts_with(folder.string() + "/");
}

// A program of the build tree runs that tree's trampoline, whatever else is
// installed; an installed program never looks into a build tree.
fs::path TrampolinePathFor(const fs::path& self) {
  std::error_code error;
  const fs::path tree = fs::canonical(KORVANE_BUILD_TREE, error);
  if (!error && IsWithin(self, tree)) return KORVANE_BUILD_TRAMPOLINE;
  return (self.parent_path() / KORVANE_INSTALLED_TRAMPOLINE).lexically_normal();
}

Result<Trampoline> Open() {
  std::error_code error;
  const fs::path self = fs::read_symlink(kSelf, error);
  if (error) return Fail(FileCallError("readlink", kSelf, error.value()));
  const fs::path path = TrampolinePathFor(self);
  const auto cannotRun = [&](int error_number) {
    return Error(
        fmt::format("the exec trampoline {} cannot be run: {}", path.string(), std::strerror(error_number)));
  };
  UniqueFd fd(::open(path.c_str(), O_PATH | O_CLOEXEC));
  if (!fd.Valid()) return Fail(cannotRun(errno));
  struct stat file {};
  if (::fstat(fd.Get(), &file) != 0) return Fail(cannotRun(errno));
  if (!S_ISREG(file.st_mode) || (file.st_mode & 0111) == 0) return Fail(cannotRun(EACCES));
  // Above the descriptors a child's start places, which would otherwise
  // overwrite it before it is placed itself.
  const int kept = ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, kTrampolineFileFd + 1);
  if (kept < 0) return Fail(cannotRun(errno));
  return Trampoline{.path = path.string(), .fd = kept};
}

}  // namespace

const Result<Trampoline>& TrampolineProgram() {
  static const Result<Trampoline> trampoline = Open();
  return trampoline;
}

}  // namespace korvane::base
