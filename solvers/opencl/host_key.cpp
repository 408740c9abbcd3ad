#include "opencl/host_key.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "opencl/attempt_kernel_source.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/field_digest.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/process_confinement.hpp"

namespace korvane::solveropencl {
namespace {

constexpr const char* kThisProgram = "/proc/self/exe";

base::Result<crypto::Blake3Digest> DigestOfThisProgram() {
  base::UniqueFd fd(::open(kThisProgram, O_RDONLY | O_CLOEXEC));
  if (!fd.Valid()) return base::Fail(base::FileCallError("open", kThisProgram, errno));
  crypto::Blake3Hasher hasher;
  std::vector<uint8_t> buffer(1 << 20);
  for (;;) {
    const ssize_t got = ::read(fd.Get(), buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::Fail(base::FileCallError("read", kThisProgram, errno));
    if (got == 0) break;
    hasher.Update(std::span(buffer).first(static_cast<size_t>(got)));
  }
  crypto::Blake3Digest digest;
  hasher.Finalize(digest);
  return digest;
}

std::string_view Text(const crypto::Blake3Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

base::Result<crypto::Blake3Digest> ThisProgramDigest() {
  static const base::Result<crypto::Blake3Digest> digest = DigestOfThisProgram();
  return digest;
}

base::Result<crypto::Blake3Digest> HostKey(std::string_view device_kinds, std::string_view gpu_ids) {
  auto program = ThisProgramDigest();
  if (!program) return program;
  auto confinement = ConfinementOfThisProcess();
  if (!confinement) return base::Fail(confinement.error());
  return DigestOfFields({kHostProtocolTag, Text(*program), kAttemptKernelSource, kKernelBuildOptions,
                         device_kinds, gpu_ids, *confinement});
}

}  // namespace korvane::solveropencl
