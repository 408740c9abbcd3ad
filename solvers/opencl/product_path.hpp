#pragma once

#include <string>
#include <string_view>

#include "opencl/device_discovery.hpp"

namespace korvane::solveropencl {

// How the kernel sums the products of four byte pairs (A's bytes unsigned,
// B's signed). Each path but kPlain uses the device's 4 × 8-bit dot product.
enum class ProductPath {
  kPlain,           // multiply-adds of the single bytes: any device
  kKhrDot,          // the cl_khr_integer_dot_product extension's dot(uchar4, char4)
  kAmdMixedDot,     // v_dot4_i32_iu8, unsigned by signed (AMD RDNA 3 and later)
  kAmdSignedDot,    // v_dot4_i32_i8, signed by signed, with A's bytes less 128
  kNvidiaDp4a,      // dp4a.u32.s32 in inline PTX (NVIDIA, compute capability 6.1 on)
  kSignedSoftware,  // kAmdSignedDot's sums in plain arithmetic: runs that rewrite anywhere
};

// The fastest path `device` builds, from what it reports: the standard
// extension with a 4 × 8-bit input feature first, then the vendor's own
// instruction where the vendor, name (AMD's processor, "gfx1100") or compute
// capability (NVIDIA) shows one, else kPlain. Never kSignedSoftware.
ProductPath ChooseProductPath(const Device& device);

// The kernel's build options for `path`: the solver's own, with the define
// that picks it. They are part of the program cache's key.
std::string KernelBuildOptions(ProductPath path);

std::string_view ProductPathName(ProductPath path);

}  // namespace korvane::solveropencl
