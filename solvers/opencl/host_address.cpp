#include "opencl/host_address.hpp"

#include <span>

#include "crypto/blake3.hpp"
#include "crypto/hex.hpp"
#include "opencl/attempt_kernel_source.hpp"
#include "opencl/device_attempts.hpp"
#include "opencl/host_protocol.hpp"
#include "opencl/private_folder.hpp"

namespace korvane::solveropencl {
namespace {

constexpr size_t kNameDigestBytes = 8;

std::span<const uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Fields are separated by a NUL, which none of them holds.
std::string HostName(std::string_view device_kinds, std::string_view gpu_ids) {
  const std::string key = std::string(kHostProtocolTag) + '\0' + std::string(kAttemptKernelSource) +
                          '\0' + std::string(kKernelBuildOptions) + '\0' + std::string(device_kinds) +
                          '\0' + std::string(gpu_ids);
  const auto digest = crypto::Blake3Hash({Bytes(key)});
  return "host-" + crypto::EncodeHex(std::span(digest).first(kNameDigestBytes));
}

}  // namespace

base::Result<HostAddress> HostAddressFor(const std::filesystem::path& cache_folder,
                                         std::string_view device_kinds, std::string_view gpu_ids) {
  const std::filesystem::path folder = cache_folder / "hosts";
  if (auto usable = EnsurePrivateFolder(folder); !usable) return base::Fail(usable.error());
  const std::string base = (folder / HostName(device_kinds, gpu_ids)).string();
  return HostAddress{base + ".sock", base + ".lock"};
}

}  // namespace korvane::solveropencl
