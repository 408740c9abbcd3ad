// Solver attempts on an OpenCL 1.2 device: one work-group per attempt.
//
// An attempt's matrices come from the BLAKE3 extendable output of its seed:
// output block t is one compression of the seed's root node with counter t,
// so every block can be made on its own. The group never holds the 1.6 MB
// stream: in each round its 64 work-items make the 32 blocks of two tiles
// (a tile is columns 64·t .. 64·t + 63 of A and the matching 64 rows of B)
// into local memory, then multiply them into private sums. Only attempts
// whose hash of seed ‖ C has enough leading zero bits leave the device.
//
// Core OpenCL C 1.2 only, unless the host chose one of the products below
// for a device that has it: every vendor's driver builds the default.
//
// The product sums four byte products at a time: A's bytes are unsigned,
// B's signed, and both tiles are laid out so that four consecutive terms of
// the inner sum share one 32-bit word. How such a pair of words is summed is
// chosen by the host from the device when it builds the program:
//   PRODUCT_KHR_DOT          the standard extension's dot product of unsigned
//                            by signed bytes
//   PRODUCT_AMD_IU8          v_dot4_i32_iu8 (AMD RDNA 3 and later)
//   PRODUCT_PTX_DP4A         dp4a.u32.s32 (NVIDIA since compute capability 6.1)
//   PRODUCT_AMD_I8           v_dot4_i32_i8, signed by signed bytes only: A's
//                            bytes are stored less 128 and 128 · (sum of B's
//                            column) is added back at the end
//   PRODUCT_SIGNED_SOFTWARE  the same signed contract in plain arithmetic, so
//                            that the rewrite runs where no such instruction is
//   (none)                   plain multiply-adds of the bytes
// No sum overflows: a work-item's share of an element is at most
// 12,560 · 255 · 128 in size, far from 2^31, so a saturating dot product
// gives what a wrapping one does.

#define GROUP_SIZE 64
#define MATRIX_ROWS 16
#define MATRIX_COLS 16
#define TILE_COUNT 785          // 50,240 columns of A / 64
#define BLOCKS_PER_A_ROW 785    // a row of A is 785 output blocks
#define FIRST_B_BLOCK 12560     // A is 16 · 785 blocks
#define B_BLOCKS_PER_TILE 16    // 64 rows of B, 16 bytes each
#define TILES_PER_ROUND 2       // 2 · 32 blocks: one per work-item
#define ROOT_BLOCK_LEN 48       // a 240-byte seed leaves 48 bytes for its root node
#define C_WORDS (MATRIX_ROWS * MATRIX_COLS)
#define FOUND_WORDS (1 + C_WORDS)  // group number, then C

#define CHUNK_START 1u
#define CHUNK_END 2u
#define PARENT 4u
#define ROOT 8u

// Local layout of one tile, in words. Each row of A is one block, padded by
// a word so that rows read at once fall into different banks. B is stored by
// columns: a block of B (four rows) becomes 16 words, word j holding column
// j's four bytes, so that a word of A and a word of B hold the same four
// terms of the sum. B's 16 blocks come in four groups of four (16 rows of B
// each), padded likewise.
#define A_ROW_STRIDE 17
#define B_OFFSET (MATRIX_ROWS * A_ROW_STRIDE)  // 272
#define B_GROUP_STRIDE 68
#define TILE_WORDS (B_OFFSET + 4 * B_GROUP_STRIDE)  // 544

#if defined(PRODUCT_AMD_I8) || defined(PRODUCT_SIGNED_SOFTWARE)
#define SIGNED_DOT
// Each byte of A less 128, read as a signed byte: a - 128 = (char)(a ^ 0x80).
#define A_BIAS 0x80808080u
#define A_BYTES(a) convert_int4(as_char4(a))
#else
#define A_BIAS 0u
#define A_BYTES(a) convert_int4(as_uchar4(a))
#endif

// acc plus the four byte products of `a` and `b` (b's bytes signed, a's as
// the path stores them), as the dot-product instructions sum them.
int software_dot_acc(uint a, uint b, int acc) {
  const int4 products = A_BYTES(a) * convert_int4(as_char4(b));
  return acc + products.x + products.y + products.z + products.w;
}

#if defined(PRODUCT_KHR_DOT) && defined(__opencl_c_integer_dot_product_input_4x8bit)
#define DOT_ACC(a, b, acc) ((acc) + dot(as_uchar4(a), as_char4(b)))
#elif defined(PRODUCT_KHR_DOT) && defined(__opencl_c_integer_dot_product_input_4x8bit_packed)
#define DOT_ACC(a, b, acc) ((acc) + dot_4x8packed_us_int((a), (b)))
#elif defined(PRODUCT_AMD_IU8)
#define DOT_ACC(a, b, acc) __builtin_amdgcn_sudot4(false, (int)(a), true, (int)(b), (acc), false)
#elif defined(PRODUCT_AMD_I8)
#define DOT_ACC(a, b, acc) __builtin_amdgcn_sdot4((int)(a), (int)(b), (acc), false)
#elif defined(PRODUCT_PTX_DP4A)
int dp4a_us(uint a, uint b, int acc) {
  int sum;
  __asm__("dp4a.u32.s32 %0, %1, %2, %3;" : "=r"(sum) : "r"(a), "r"(b), "r"(acc));
  return sum;
}
#define DOT_ACC(a, b, acc) dp4a_us((a), (b), (acc))
#else
// The plain path and PRODUCT_SIGNED_SOFTWARE; also a driver that reports the
// extension but whose compiler declares neither form of its dot product.
#define DOT_ACC(a, b, acc) software_dot_acc((a), (b), (acc))
#endif

__constant uint kIV[8] = {0x6A09E667u, 0xBB67AE85u, 0x3C6EF372u, 0xA54FF53Au,
                          0x510E527Fu, 0x9B05688Cu, 0x1F83D9ABu, 0x5BE0CD19u};

#define ROTR(x, n) rotate((x), (uint)(32 - (n)))

#define G(a, b, c, d, x, y)   \
  a = a + b + (x);            \
  d = ROTR(d ^ a, 16);        \
  c = c + d;                  \
  b = ROTR(b ^ c, 12);        \
  a = a + b + (y);            \
  d = ROTR(d ^ a, 8);         \
  c = c + d;                  \
  b = ROTR(b ^ c, 7)

// One round with the message words in the order the round's schedule gives.
#define ROUND(m0, m1, m2, m3, m4, m5, m6, m7, m8, m9, m10, m11, m12, m13, m14, m15) \
  G(v0, v4, v8, v12, m[m0], m[m1]);                                               \
  G(v1, v5, v9, v13, m[m2], m[m3]);                                               \
  G(v2, v6, v10, v14, m[m4], m[m5]);                                              \
  G(v3, v7, v11, v15, m[m6], m[m7]);                                              \
  G(v0, v5, v10, v15, m[m8], m[m9]);                                              \
  G(v1, v6, v11, v12, m[m10], m[m11]);                                            \
  G(v2, v7, v8, v13, m[m12], m[m13]);                                             \
  G(v3, v4, v9, v14, m[m14], m[m15])

// The BLAKE3 compression. Writes the 8-word chaining value to out[0..7] and,
// when `wide`, the second half of the 64-byte output block to out[8..15].
// Inlined wherever it is called, so its arrays live in registers: a compiler
// that kept it a call (clang for NVIDIA GPUs does) would pass them through
// per-work-item local memory, 432 bytes of it.
__attribute__((always_inline))
void compress(const uint cv[8], const uint m[16], ulong counter, uint block_len, uint flags,
              bool wide, uint out[16]) {
  uint v0 = cv[0], v1 = cv[1], v2 = cv[2], v3 = cv[3];
  uint v4 = cv[4], v5 = cv[5], v6 = cv[6], v7 = cv[7];
  uint v8 = kIV[0], v9 = kIV[1], v10 = kIV[2], v11 = kIV[3];
  uint v12 = (uint)counter, v13 = (uint)(counter >> 32), v14 = block_len, v15 = flags;
  ROUND(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  ROUND(2, 6, 3, 10, 7, 0, 4, 13, 1, 11, 12, 5, 9, 14, 15, 8);
  ROUND(3, 4, 10, 12, 13, 2, 7, 14, 6, 5, 9, 0, 11, 15, 8, 1);
  ROUND(10, 7, 12, 9, 14, 3, 13, 15, 4, 0, 11, 2, 5, 8, 1, 6);
  ROUND(12, 13, 9, 11, 15, 10, 14, 8, 7, 2, 5, 3, 0, 1, 6, 4);
  ROUND(9, 14, 11, 5, 8, 12, 15, 1, 13, 3, 0, 10, 2, 6, 4, 7);
  ROUND(11, 15, 5, 0, 1, 9, 8, 6, 14, 10, 2, 12, 3, 4, 7, 13);
  out[0] = v0 ^ v8;
  out[1] = v1 ^ v9;
  out[2] = v2 ^ v10;
  out[3] = v3 ^ v11;
  out[4] = v4 ^ v12;
  out[5] = v5 ^ v13;
  out[6] = v6 ^ v14;
  out[7] = v7 ^ v15;
  if (wide) {
    out[8] = v8 ^ cv[0];
    out[9] = v9 ^ cv[1];
    out[10] = v10 ^ cv[2];
    out[11] = v11 ^ cv[3];
    out[12] = v12 ^ cv[4];
    out[13] = v13 ^ cv[5];
    out[14] = v14 ^ cv[6];
    out[15] = v15 ^ cv[7];
  }
}

// The last 48 seed bytes of attempt `attempt`: words 9-11 are the nonce, a
// 96-bit little-endian counter advanced by `attempt`.
void attempt_tail(__constant const uint* job, ulong attempt, uint tail[12]) {
  for (int w = 0; w < 12; ++w) tail[w] = job[8 + w];
  const uint low = (uint)attempt, high = (uint)(attempt >> 32);
  const uint n0 = tail[9] + low;
  const uint carry0 = n0 < low;
  const uint partial = tail[10] + high;
  const uint n1 = partial + carry0;
  const uint carry1 = (partial < high) | (n1 < partial);
  tail[9] = n0;
  tail[10] = n1;
  tail[11] += carry1;
}

// Where output block `slot` (0-15: rows of A, 16-31: B's blocks) of a tile
// lives in the tile's local words.
uint block_offset(uint slot) {
  if (slot < MATRIX_ROWS) return slot * A_ROW_STRIDE;
  const uint n = slot - MATRIX_ROWS;
  return B_OFFSET + (n / 4) * B_GROUP_STRIDE + (n % 4) * 16;
}

// A block of B holds four rows of 16 signed bytes, row by row; `columns`
// gets them column by column: word j is column j's bytes of rows 0, 1, 2, 3.
void columns_of_b_block(const uint rows[16], uint columns[16]) {
  for (uint q = 0; q < 4; ++q) {
    // Row i's word q holds columns 4·q .. 4·q + 3: a 4 × 4 byte transpose,
    // first of byte pairs, then of halves.
    const uint r0 = rows[q], r1 = rows[4 + q], r2 = rows[8 + q], r3 = rows[12 + q];
    const uint even01 = (r0 & 0x00FF00FFu) | ((r1 & 0x00FF00FFu) << 8);
    const uint odd01 = ((r0 >> 8) & 0x00FF00FFu) | (r1 & 0xFF00FF00u);
    const uint even23 = (r2 & 0x00FF00FFu) | ((r3 & 0x00FF00FFu) << 8);
    const uint odd23 = ((r2 >> 8) & 0x00FF00FFu) | (r3 & 0xFF00FF00u);
    columns[4 * q] = (even01 & 0xFFFFu) | (even23 << 16);
    columns[4 * q + 1] = (odd01 & 0xFFFFu) | (odd23 << 16);
    columns[4 * q + 2] = (even01 >> 16) | (even23 & 0xFFFF0000u);
    columns[4 * q + 3] = (odd01 >> 16) | (odd23 & 0xFFFF0000u);
  }
}

// Adds one tile's share of the product to `acc`: rows 4·row_block .. + 3 and
// columns 4·quad .. + 3 of C, over tile rows k = 16·part .. 16·part + 15.
// With a signed dot product, also adds to `column_sum` the sum of column
// 4·quad + row_block of B over those rows (each work-item of a part sums
// another column, so the part's 16 columns are summed once).
void multiply_tile(__local const uint* tile, uint row_block, uint quad, uint part, int4 acc[4],
                   int* column_sum) {
  __local const uint* b_group = tile + B_OFFSET + part * B_GROUP_STRIDE;
  for (uint w = 0; w < 4; ++w) {
    uint a_words[4];
    for (uint r = 0; r < 4; ++r) a_words[r] = tile[(4 * row_block + r) * A_ROW_STRIDE + 4 * part + w];
    // Columns 4·quad .. + 3 of tile rows 16·part + 4·w .. + 3.
    const uint4 b = ((__local const uint4*)(b_group + w * 16))[quad];
    for (uint r = 0; r < 4; ++r) {
      acc[r].x = DOT_ACC(a_words[r], b.x, acc[r].x);
      acc[r].y = DOT_ACC(a_words[r], b.y, acc[r].y);
      acc[r].z = DOT_ACC(a_words[r], b.z, acc[r].z);
      acc[r].w = DOT_ACC(a_words[r], b.w, acc[r].w);
    }
#ifdef SIGNED_DOT
    *column_sum = DOT_ACC(0x01010101u, b_group[w * 16 + 4 * quad + row_block], *column_sum);
#endif
  }
}

// BLAKE3 of seed ‖ C (1,264 bytes: two chunks and their parent). `prefix_cv`
// already holds the first 192 seed bytes, the same for every attempt.
// Inlined for the same reason as compress.
__attribute__((always_inline))
void solution_hash(const uint prefix_cv[8], const uint tail[12], __local const uint* c,
                   uint hash[8]) {
  uint m[16];
  uint out[16];
  uint cv0[8];
  uint cv1[8];
  for (int w = 0; w < 8; ++w) cv0[w] = prefix_cv[w];
  // Chunk 0: the seed's last 48 bytes with C's first 16, then C up to byte 784.
  for (int w = 0; w < 12; ++w) m[w] = tail[w];
  for (int w = 0; w < 4; ++w) m[12 + w] = c[w];
  compress(cv0, m, 0, 64, 0, false, out);
  for (int w = 0; w < 8; ++w) cv0[w] = out[w];
  for (int block = 0; block < 12; ++block) {
    for (int w = 0; w < 16; ++w) m[w] = c[4 + 16 * block + w];
    compress(cv0, m, 0, 64, block == 11 ? CHUNK_END : 0, false, out);
    for (int w = 0; w < 8; ++w) cv0[w] = out[w];
  }
  // Chunk 1: C's last 240 bytes.
  for (int w = 0; w < 8; ++w) cv1[w] = kIV[w];
  for (int block = 0; block < 4; ++block) {
    const int words = block == 3 ? 12 : 16;
    for (int w = 0; w < 16; ++w) m[w] = w < words ? c[196 + 16 * block + w] : 0;
    const uint flags = (block == 0 ? CHUNK_START : 0) | (block == 3 ? CHUNK_END : 0);
    compress(cv1, m, 1, (uint)(4 * words), flags, false, out);
    for (int w = 0; w < 8; ++w) cv1[w] = out[w];
  }
  uint iv[8];
  for (int w = 0; w < 8; ++w) {
    m[w] = cv0[w];
    m[8 + w] = cv1[w];
    iv[w] = kIV[w];
  }
  compress(iv, m, 0, 64, PARENT | ROOT, false, out);
  for (int w = 0; w < 8; ++w) hash[w] = out[w];
}

// Leading zero bits of the hash read as bytes in order, up to 32.
uint leading_zero_bits(uint first_word) { return clz(as_uint(as_uchar4(first_word).wzyx)); }

// Attempt first_attempt + g for each work-group g. `job`: the chaining value
// after the seed's first 192 bytes (8 words), then its last 48 bytes (12
// words). Attempts whose hash has at least `min_zero_bits` leading zero bits
// are appended to `found` (FOUND_WORDS words each, up to `capacity`);
// `found_count` counts all of them, also those that did not fit.
__kernel __attribute__((reqd_work_group_size(GROUP_SIZE, 1, 1))) void attempts(
    __constant const uint* job, ulong first_attempt, uint min_zero_bits, uint capacity,
    __global volatile uint* found_count, __global uint* found) {
  // Aligned for B's four-word loads.
  __local uint tiles[TILES_PER_ROUND * TILE_WORDS] __attribute__((aligned(16)));
  __local int partial_sums[4 * C_WORDS];
  __local uint c[C_WORDS];
#ifdef SIGNED_DOT
  __local int column_sums[4 * MATRIX_COLS];  // per part of the tile rows
#endif

  const uint lid = get_local_id(0);
  const uint group = get_group_id(0);
  uint prefix_cv[8];
  for (int w = 0; w < 8; ++w) prefix_cv[w] = job[w];
  uint tail[12];
  attempt_tail(job, first_attempt + group, tail);
  uint root_block[16];
  for (int w = 0; w < 12; ++w) root_block[w] = tail[w];
  for (int w = 12; w < 16; ++w) root_block[w] = 0;

  // Making blocks: work-item lid makes block `slot` of tile `tile_in_round`.
  const uint tile_in_round = lid / 32;
  const uint slot = lid % 32;
  // Multiplying: rows 4·row_block.., columns 4·quad.., tile rows 16·part..
  const uint part = lid / 16;
  const uint row_block = (lid % 16) / 4;
  const uint quad = lid % 4;
  int4 acc[4] = {(int4)(0), (int4)(0), (int4)(0), (int4)(0)};
  int column_sum = 0;

  for (uint first_tile = 0; first_tile < TILE_COUNT; first_tile += TILES_PER_ROUND) {
    const uint tile = first_tile + tile_in_round;
    if (tile < TILE_COUNT) {
      const ulong counter = slot < MATRIX_ROWS
                                ? (ulong)slot * BLOCKS_PER_A_ROW + tile
                                : FIRST_B_BLOCK + (ulong)tile * B_BLOCKS_PER_TILE + (slot - MATRIX_ROWS);
      uint block[16];
      compress(prefix_cv, root_block, counter, ROOT_BLOCK_LEN, CHUNK_END | ROOT, true, block);
      uint words[16];
      if (slot < MATRIX_ROWS) {
        for (int w = 0; w < 16; ++w) words[w] = block[w] ^ A_BIAS;
      } else {
        columns_of_b_block(block, words);
      }
      __local uint* target = tiles + tile_in_round * TILE_WORDS + block_offset(slot);
      for (int w = 0; w < 16; ++w) target[w] = words[w];
    }
    barrier(CLK_LOCAL_MEM_FENCE);
    for (uint t = 0; t < TILES_PER_ROUND && first_tile + t < TILE_COUNT; ++t) {
      multiply_tile(tiles + t * TILE_WORDS, row_block, quad, part, acc, &column_sum);
    }
    barrier(CLK_LOCAL_MEM_FENCE);
  }

  // Each C element has four partial sums, one per part of the tile rows.
  for (uint r = 0; r < 4; ++r) {
    const uint index = (4 * row_block + r) * MATRIX_COLS + 4 * quad;
    vstore4(acc[r], 0, partial_sums + part * C_WORDS + index);
  }
#ifdef SIGNED_DOT
  column_sums[part * MATRIX_COLS + 4 * quad + row_block] = column_sum;
#endif
  barrier(CLK_LOCAL_MEM_FENCE);
  for (uint e = lid; e < C_WORDS; e += GROUP_SIZE) {
    int sum = partial_sums[e] + partial_sums[C_WORDS + e] + partial_sums[2 * C_WORDS + e] +
              partial_sums[3 * C_WORDS + e];
#ifdef SIGNED_DOT
    // Σ a·b = Σ (a - 128)·b + 128 · Σ b over the column.
    const uint column = e % MATRIX_COLS;
    sum += 128 * (column_sums[column] + column_sums[MATRIX_COLS + column] +
                  column_sums[2 * MATRIX_COLS + column] + column_sums[3 * MATRIX_COLS + column]);
#endif
    c[e] = (uint)sum;
  }
  barrier(CLK_LOCAL_MEM_FENCE);

  if (lid == 0) {
    uint hash[8];
    solution_hash(prefix_cv, tail, c, hash);
    if (leading_zero_bits(hash[0]) >= min_zero_bits) {
      const uint index = atomic_inc(found_count);
      if (index < capacity) {
        __global uint* entry = found + (size_t)index * FOUND_WORDS;
        entry[0] = group;
        for (int e = 0; e < C_WORDS; ++e) entry[1 + e] = c[e];
      }
    }
  }
}
