#pragma once

#include <string_view>

#include "base/result.hpp"
#include "crypto/blake3.hpp"
#include "opencl/host_proof.hpp"

namespace korvane::solveropencl {

// The BLAKE3 digest of the file at `path`.
base::Result<crypto::Blake3Digest> ProgramFileDigest(const char* path);

// ProgramFileDigest of this program's file (/proc/self/exe), read once per
// process.
base::Result<crypto::Blake3Digest> ThisProgramDigest();

// What makes a device host what it is: this program's content, the host
// protocol, the kernel and its build options, the devices (`device_kinds`,
// `gpu_ids`), the identity and confinement of this process and the miner's
// proof key (host_proof.hpp). A run is only ever served by a host whose key
// equals its own, so a changed program, another sandbox, another user or
// another pool's miner never shares one.
base::Result<crypto::Blake3Digest> HostKey(std::string_view device_kinds, std::string_view gpu_ids,
                                           const ProofKey& proof_key);

}  // namespace korvane::solveropencl
