/*
 * Picks how the kernel computes its four-byte dot products from what a device reports, and maps
 * each choice to a build define and a display name. ChooseProductPath tries the standard extension
 * first, then AMD instructions recognised by processor name, then NVIDIA's compute capability, and
 * falls back to kPlain.
 */
#include "opencl/product_path.hpp"

#include <array>
#include <utility>

#include "opencl/device_attempts.hpp"

namespace korvane::solveropencl {
namespace {

// CL_DEVICE_INTEGER_DOT_PRODUCT_CAPABILITIES_KHR's bits for the packed and
// the vector form of the 4 × 8-bit dot product.
constexpr uint64_t kDotInput4x8BitPacked = 1u << 0;
constexpr uint64_t kDotInput4x8Bit = 1u << 1;

// AMD's drivers name a device by its processor ("gfx90a:sramecc+:xnack-").
std::string_view AmdProcessor(const Device& device) {
  // Any other vendor or name gives an empty view, which neither AMD test accepts.
  if (!device.vendor.starts_with("Advanced Micro Devices") || !device.name.starts_with("gfx")) return {};
  // This drops the feature suffixes, so "gfx90a:sramecc+:xnack-" becomes "gfx90a"; a name with no
  // ':' is kept whole, because find returns npos.
  return std::string_view(device.name).substr(0, device.name.find(':'));
}

// Processors with v_dot4_i32_i8 (LLVM's dot1-insts): Vega 20, CDNA, Navi 12
// and 14, RDNA 2. RDNA 3 dropped it for the mixed-sign v_dot4_i32_iu8.
bool HasAmdSignedDot(std::string_view processor) {
  constexpr std::array<std::string_view, 5> kProcessors = {"gfx906", "gfx908", "gfx90a", "gfx1011",
                                                           "gfx1012"};
  for (std::string_view known : kProcessors) {
    if (processor == known) return true;
  }
  // The length tests keep the prefixes exact: "gfx942" passes at six characters and "gfx1030" at
  // seven.
  return (processor.size() == 6 && processor.starts_with("gfx94")) ||  // CDNA 3
         (processor.size() == 7 && processor.starts_with("gfx103"));   // RDNA 2
}

// v_dot4_i32_iu8 (LLVM's dot8-insts): RDNA 3 (gfx11xx) and RDNA 4 (gfx12xx).
bool HasAmdMixedDot(std::string_view processor) {
  return processor.size() == 7 && (processor.starts_with("gfx11") || processor.starts_with("gfx12"));
}

bool HasDp4a(const Device& device) {
  // Pairs compare the major number first, so 7.0 and 6.1 pass and 6.0 does not.
  return device.vendor.starts_with("NVIDIA") &&
         std::pair(device.compute_capability_major, device.compute_capability_minor) >= std::pair(6u, 1u);
}

}  // namespace

ProductPath ChooseProductPath(const Device& device) {
  if (ListsExtension(device.extensions, "cl_khr_integer_dot_product") &&
      (device.dot_product_capabilities & (kDotInput4x8Bit | kDotInput4x8BitPacked)) != 0) {
    return ProductPath::kKhrDot;
  }
  const std::string_view processor = AmdProcessor(device);
  // The two AMD sets share no name; "gfx1100", for example, matches only the mixed test.
  if (HasAmdMixedDot(processor)) return ProductPath::kAmdMixedDot;
  if (HasAmdSignedDot(processor)) return ProductPath::kAmdSignedDot;
  if (HasDp4a(device)) return ProductPath::kNvidiaDp4a;
  return ProductPath::kPlain;
}

std::string KernelBuildOptions(ProductPath path) {
  std::string options(kKernelBuildOptions);
  switch (path) {
    case ProductPath::kPlain: return options;
    case ProductPath::kKhrDot: return options + " -D PRODUCT_KHR_DOT";
    case ProductPath::kAmdMixedDot: return options + " -D PRODUCT_AMD_IU8";
    case ProductPath::kAmdSignedDot: return options + " -D PRODUCT_AMD_I8";
    case ProductPath::kNvidiaDp4a: return options + " -D PRODUCT_PTX_DP4A";
    case ProductPath::kSignedSoftware: return options + " -D PRODUCT_SIGNED_SOFTWARE";
  }
  // Reached only for a value outside the enumerators, since the switch covers each one.
  return options;
}

std::string_view ProductPathName(ProductPath path) {
  switch (path) {
    case ProductPath::kPlain: return "plain";
    case ProductPath::kKhrDot: return "khr-dot";
    case ProductPath::kAmdMixedDot: return "amd-dot-iu8";
    case ProductPath::kAmdSignedDot: return "amd-dot-i8";
    case ProductPath::kNvidiaDp4a: return "nvidia-dp4a";
    case ProductPath::kSignedSoftware: return "signed-software";
  }
  return "unknown";
}

}  // namespace korvane::solveropencl
