#pragma once

#include <cstdint>

#include "crypto/matrix_stream.hpp"

// The per-instruction-set cores of the matrix product, each in a source file
// of its own compiled for that instruction set. Call one only when the CPU
// supports it.
namespace korvane::solver::product_kernels {

// Each adds tile.a · tile.b (16 × 64 times 64 × 16) to the 16 × 16 sums in
// `c`, row after row.
void AccumulateTileAvx2(const crypto::MatrixTile& tile, int32_t* c);
void AccumulateTileAvx512(const crypto::MatrixTile& tile, int32_t* c);

}  // namespace korvane::solver::product_kernels
