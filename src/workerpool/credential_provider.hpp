#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace korvane::workerpool {

// The live source of the epoch and the credentials that every work seed binds
// to. Each call reads the current value on its own, so values may come from
// either side of a concurrent update; the next seed sees the new ones.
// Implementations are safe for concurrent use.
class CredentialProvider {
 public:
  virtual ~CredentialProvider() = default;

  // Base58 text of the computor public key.
  virtual std::string GetComputorPK() = 0;
  // 0 while not yet known.
  virtual int64_t GetCurrentEpoch() = 0;
  // Base58 text of the epoch's segment VR hash; empty when there is none.
  virtual std::string GetSegmentVRHash() = 0;
  // Base58 texts of the signer public key and proof of possession.
  virtual std::pair<std::string, std::string> GetSignerCredentials() = 0;
};

}  // namespace korvane::workerpool
