#pragma once

// The BLAKE3 library's internal header: its constants (IV, message
// schedule, domain flags) and its per-platform compression functions. It
// declares C functions without a C++ guard of its own.
#include <immintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
#include <blake3_impl.h>
}
