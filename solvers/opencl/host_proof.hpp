#pragma once

#include <array>
#include <cstdint>

#include "base/result.hpp"
#include "crypto/blake3.hpp"
#include "solver/layer1.hpp"

namespace korvane::solveropencl {

// What a run and the device host it uses show each other, so that neither
// needs to look into the other's process (which Landlock forbids across two
// runs' sandboxes): both hold a key only the miner's solver runs can make,
// from the layer-1 secret the miner hands each run. The host gets it from
// the run that starts it. A challenge is fresh for every run.
using ProofKey = crypto::Blake3Digest;
using Challenge = std::array<uint8_t, 32>;
using Proof = crypto::Blake3Digest;

ProofKey ProofKeyOf(const solver::Layer1Cipher& cipher);
base::Result<Challenge> NewChallenge();

// The run's proof, sent with its request, and the host's, sent with every
// answer to it: each under its own label, so one is never the other.
Proof RunProof(const ProofKey& key, const Challenge& challenge);
Proof HostProof(const ProofKey& key, const Challenge& challenge);

// Compares in constant time.
bool ProofHolds(const Proof& offered, const Proof& expected);

// The descriptor on which a starting host reads its key from the run that
// starts it.
inline constexpr int kHostProofKeyFd = 4;

// The key, read whole from `fd`, which is closed.
base::Result<ProofKey> ReadProofKey(int fd);

}  // namespace korvane::solveropencl
