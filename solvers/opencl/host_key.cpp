/*
 * Computes the key that ties a device host to one program file, protocol, kernel, device choice,
 * process confinement and proof key, hashing them as length-prefixed fields so that a change in
 * any of them gives another key.
 */
#include "opencl/host_key.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/filesystem.hpp"
#include "base/unique_fd.hpp"
#include "opencl/attempt_kernel_source.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/field_digest.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/process_confinement.hpp"

namespace korvane::solveropencl {
namespace {

// Views the digest's bytes as text for DigestOfFields without a copy; the digest must outlive the
// view, as the locals in HostKey do.
std::string_view Text(const crypto::Blake3Digest& digest) {
  return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

}  // namespace

// Hashed where the page cache holds it, without a copy: every run pays for this.
base::Result<crypto::Blake3Digest> ProgramFileDigest(const char* path) {
  base::UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  struct stat info {};
  if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0) return base::Fail(base::FileCallError("open", path, errno));
  const auto size = static_cast<size_t>(info.st_size);
  // An empty file is not mapped, and the hasher then gets an empty span; MAP_POPULATE reads the
  // pages in at once.
  void* mapped = size > 0 ? ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, fd.Get(), 0) : nullptr;
  if (mapped == MAP_FAILED) return base::Fail(base::FileCallError("mmap", path, errno));
  crypto::Blake3Hasher hasher;
  hasher.Update({static_cast<const uint8_t*>(mapped), size});
  if (mapped != nullptr) ::munmap(mapped, size);
  crypto::Blake3Digest digest;
  hasher.Finalize(digest);
  return digest;
}

base::Result<crypto::Blake3Digest> ThisProgramDigest() {
  // A function-local static: the first call hashes the file, and every later call returns that
  // same result, a failure included.
  static const base::Result<crypto::Blake3Digest> digest = ProgramFileDigest("/proc/self/exe");
  return digest;
}

base::Result<crypto::Blake3Digest> HostKey(std::string_view device_kinds, std::string_view gpu_ids,
                                           const ProofKey& proof_key) {
  auto program = ThisProgramDigest();
  if (!program) return program;
  // If the confinement cannot be found, no key is made, so no host can be chosen without it.
  auto confinement = ConfinementOfThisProcess();
  if (!confinement) return base::Fail(confinement.error());
  // The key's digest, not the key: the socket's name shows part of the result.
  const crypto::Blake3Digest proof = crypto::Blake3Hash({proof_key});
  return DigestOfFields({kHostProtocolTag, Text(*program), kAttemptKernelSource, kKernelBuildOptions,
                         device_kinds, gpu_ids, *confinement, Text(proof)});
}

}  // namespace korvane::solveropencl
