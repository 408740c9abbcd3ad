/*
 * Derives the proof key from the layer-1 cipher, draws random challenges and answers them with
 * keyed BLAKE3 proofs, so that a run and a host each show the other that they hold the same key.
 */
#include "opencl/host_proof.hpp"

#include <openssl/crypto.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include <fmt/format.h>

#include "base/bytes.hpp"
#include "crypto/wipe.hpp"

namespace korvane::solveropencl {
namespace {

// Not the first 32 bytes of any seed, which are the layer-1 key's salt.
constexpr std::string_view kKeyLabel = "korvane device host proof key v1";
constexpr std::string_view kRunLabel = "run";
constexpr std::string_view kHostLabel = "host";

// Keyed hash of the label, then the challenge: the different run and host labels keep a run's
// proof from being sent back as the host's.
Proof Labelled(const ProofKey& key, std::string_view label, const Challenge& challenge) {
  return crypto::Blake3KeyedHash(key, {base::AsBytes(label), challenge});
}

}  // namespace

ProofKey ProofKeyOf(const solver::Layer1Cipher& cipher) {
  solver::Layer1Key derived = cipher.deriveLayer1Key(base::AsBytes(kKeyLabel));
  // The derived key is wiped when this function returns; only its first key.size() bytes are kept.
  crypto::ScopedWipe wipe(derived);
  ProofKey key;
  std::memcpy(key.data(), derived.data(), key.size());
  return key;
}

// From the kernel directly: OpenSSL's generator costs a run milliseconds to
// set up, and a challenge is all this program ever draws.
base::Result<Challenge> NewChallenge() {
  Challenge challenge;
  size_t got = 0;
  while (got < challenge.size()) {
    // getrandom may give fewer bytes than asked, so the loop goes on from `got`; EINTR retries,
    // and 0 or any other error fails.
    const ssize_t drawn = ::getrandom(challenge.data() + got, challenge.size() - got, 0);
    if (drawn < 0 && errno == EINTR) continue;
    if (drawn <= 0) return base::Fail(fmt::format("getrandom: {}", std::strerror(errno)));
    got += static_cast<size_t>(drawn);
  }
  return challenge;
}

Proof RunProof(const ProofKey& key, const Challenge& challenge) { return Labelled(key, kRunLabel, challenge); }

Proof HostProof(const ProofKey& key, const Challenge& challenge) { return Labelled(key, kHostLabel, challenge); }

bool ProofHolds(const Proof& offered, const Proof& expected) {
  // CRYPTO_memcmp takes the same time wherever the bytes differ.
  return CRYPTO_memcmp(offered.data(), expected.data(), offered.size()) == 0;
}

base::Result<ProofKey> ReadProofKey(int fd) {
  ProofKey key;
  size_t got = 0;
  while (got < key.size()) {
    const ssize_t read = ::read(fd, key.data() + got, key.size() - got);
    if (read < 0 && errno == EINTR) continue;
    // The descriptor is closed on every return, and an end of file before the whole key has
    // arrived fails.
    if (read <= 0) {
      ::close(fd);
      return base::Fail(read < 0 ? fmt::format("read the proof key: {}", std::strerror(errno))
                                 : std::string("no proof key from the run that started the host"));
    }
    got += static_cast<size_t>(read);
  }
  ::close(fd);
  return key;
}

}  // namespace korvane::solveropencl
