#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/unique_fd.hpp"
#include "crypto/blake3.hpp"
#include "opencl/host_proof.hpp"

namespace korvane::solveropencl {

// Where the device host of one key listens, and the lock the one host of
// that key holds for its whole life: `<name>.sock` and `<name>.lock` in the
// checked folder `folder`, used through its descriptor only.
struct HostAddress {
  base::UniqueFd folder;
  std::string name;
  crypto::Blake3Digest key{};

  std::string SocketName() const { return name + ".sock"; }
  std::string LockName() const { return name + ".lock"; }
};

// The address in `<cache folder>/hosts` (a private folder, made when
// missing, checked with every folder above it) of the host whose key (see
// HostKey) this process and the devices `device_kinds` and `gpu_ids` give.
base::Result<HostAddress> HostAddressFor(const std::filesystem::path& cache_folder,
                                         std::string_view device_kinds, std::string_view gpu_ids,
                                         const ProofKey& proof_key);

}  // namespace korvane::solveropencl
