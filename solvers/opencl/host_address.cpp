/*
 * Builds a host's address from its key: the key comes from HostKey, the folder is `hosts` opened
 * inside the private cache folder, and the error of any failing step is passed on unchanged.
 */
#include "opencl/host_address.hpp"

#include <span>

#include "crypto/hex.hpp"
#include "opencl/host_key.hpp"
#include "opencl/private_folder.hpp"

namespace korvane::solveropencl {
namespace {

constexpr size_t kNameDigestBytes = 8;

}  // namespace

base::Result<HostAddress> HostAddressFor(const std::filesystem::path& cache_folder,
                                         std::string_view device_kinds, std::string_view gpu_ids,
                                         const ProofKey& proof_key) {
  auto key = HostKey(device_kinds, gpu_ids, proof_key);
  if (!key) return base::Fail(key.error());
  auto cache = OpenPrivateFolder(cache_folder);
  if (!cache) return base::Fail(cache.error());
  auto folder = OpenPrivateSubfolder(cache->Get(), cache_folder, "hosts");
  if (!folder) return base::Fail(folder.error());
  // The name keeps only the first 8 key bytes, which is 16 hex digits; the full key travels in
  // `key`.
  return HostAddress{.folder = std::move(*folder),
                     .name = "host-" + crypto::EncodeHex(std::span(*key).first(kNameDigestBytes)),
                     .key = *key};
}

}  // namespace korvane::solveropencl
