#include "sandbox/secret_descriptor.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "sandbox/call_error.hpp"

namespace korvane::sandbox {
namespace {

// Settings files hold a few secrets; anything larger is not one.
constexpr size_t kMaxSecretSize = 64 * 1024;

}  // namespace

base::Result<std::string> ReadSecretFile(const std::string& path) {
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.Valid()) return base::Fail(base::FileCallError("open", path, errno));
  std::string content(kMaxSecretSize + 1, '\0');
  size_t length = 0;
  while (length < content.size()) {
    const ssize_t got = ::read(fd.Get(), content.data() + length, content.size() - length);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(base::FileCallError("read", path, errno));
    if (got == 0) break;
    length += static_cast<size_t>(got);
  }
  if (length > kMaxSecretSize) return base::Fail(fmt::format("{} is too large for a secret", path));
  content.resize(length);
  return content;
}

base::Status HandOverSecret(const std::string& content) {
  base::UniqueFd file(::memfd_create("solver-settings", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file.Valid()) return base::Fail(CallError("memfd_create", errno));
  // A file of secrets is its owner's alone, as programs that read one check.
  if (::fchmod(file.Get(), 0400) != 0) return base::Fail(CallError("fchmod the secret", errno));
  if (::write(file.Get(), content.data(), content.size()) != static_cast<ssize_t>(content.size())) {
    return base::Fail(CallError("write the secret", errno));
  }
  // Nobody changes it afterwards, the program included.
  if (::fcntl(file.Get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) {
    return base::Fail(CallError("seal the secret", errno));
  }
  // Open across exec at its place: dup2 clears close-on-exec, but does
  // nothing when the file already sits there.
  if (file.Get() == kSecretDescriptor) {
    if (::fcntl(file.Release(), F_SETFD, 0) != 0) return base::Fail(CallError("fcntl the secret", errno));
  } else if (::dup2(file.Get(), kSecretDescriptor) != kSecretDescriptor) {
    return base::Fail(CallError("dup2 the secret", errno));
  }
  return {};
}

}  // namespace korvane::sandbox
