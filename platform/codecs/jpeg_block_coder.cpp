#include "jpeg_block_coder.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace jpeg {
namespace {

// Eight lanes, one a column of the block: the compiler turns these into
// SIMD registers.
typedef float Floats __attribute__((vector_size(32)));
typedef int32_t Ints __attribute__((vector_size(32)));
typedef int16_t Shorts __attribute__((vector_size(16)));
typedef uint8_t Bytes __attribute__((vector_size(8)));

// The natural index of each zigzag position.
constexpr uint8_t kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                 12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The DCT's output holds the coefficient of natural index v * 8 + u at
// u * 8 + v (it comes out transposed), and so does Block::levels.
constexpr int OutputIndex(int natural) { return natural % 8 * 8 + natural / 8; }

struct OutputOrder {
  uint8_t ofZigzag[64];           // the output index of each zigzag position
  uint64_t zigzagBits[8][256];    // zigzag bits of eight output indexes' nonzero flags
};

constexpr OutputOrder MakeOutputOrder() {
  OutputOrder order{};
  int zigzagOf[64] = {};
  for (int k = 0; k < 64; ++k) {
    order.ofZigzag[k] = static_cast<uint8_t>(OutputIndex(kZigzag[k]));
    zigzagOf[OutputIndex(kZigzag[k])] = k;
  }
  for (int group = 0; group < 8; ++group)
    for (int flags = 0; flags < 256; ++flags)
      for (int bit = 0; bit < 8; ++bit)
        if (flags >> bit & 1) order.zigzagBits[group][flags] |= uint64_t{1} << zigzagOf[group * 8 + bit];
  return order;
}

constexpr OutputOrder kOrder = MakeOutputOrder();

// One 8-point DCT (Arai, Agui and Nakajima) on eight columns at once; the
// outputs are scaled by the factors that QuantTable::scale takes off.
__attribute__((always_inline)) inline void Dct8(Floats* d) {
  const Floats tmp0 = d[0] + d[7], tmp7 = d[0] - d[7];
  const Floats tmp1 = d[1] + d[6], tmp6 = d[1] - d[6];
  const Floats tmp2 = d[2] + d[5], tmp5 = d[2] - d[5];
  const Floats tmp3 = d[3] + d[4], tmp4 = d[3] - d[4];

  const Floats even0 = tmp0 + tmp3, even3 = tmp0 - tmp3;
  const Floats even1 = tmp1 + tmp2, even2 = tmp1 - tmp2;
  d[0] = even0 + even1;
  d[4] = even0 - even1;
  const Floats z1 = (even2 + even3) * 0.707106781f;
  d[2] = even3 + z1;
  d[6] = even3 - z1;

  const Floats odd0 = tmp4 + tmp5, odd1 = tmp5 + tmp6, odd2 = tmp6 + tmp7;
  const Floats z5 = (odd0 - odd2) * 0.382683433f;
  const Floats z2 = odd0 * 0.541196100f + z5;
  const Floats z4 = odd2 * 1.306562965f + z5;
  const Floats z3 = odd1 * 0.707106781f;
  const Floats z11 = tmp7 + z3, z13 = tmp7 - z3;
  d[5] = z13 + z2;
  d[3] = z13 - z2;
  d[1] = z11 + z4;
  d[7] = z11 - z4;
}

// Rows become columns: interleave single lanes, then pairs, then quads.
__attribute__((always_inline)) inline void Transpose(Floats* r) {
  Floats a[8], b[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 2) {
    a[i] = __builtin_shufflevector(r[i], r[i + 1], 0, 8, 2, 10, 4, 12, 6, 14);
    a[i + 1] = __builtin_shufflevector(r[i], r[i + 1], 1, 9, 3, 11, 5, 13, 7, 15);
  }
  // a[2i] holds the even columns of rows 2i and 2i+1, a[2i+1] the odd ones.
#pragma GCC unroll 8
  for (int i = 0; i < 8; i += 4)
#pragma GCC unroll 2
    for (int odd = 0; odd < 2; ++odd) {
      b[i + odd] = __builtin_shufflevector(a[i + odd], a[i + 2 + odd], 0, 1, 8, 9, 4, 5, 12, 13);
      b[i + 2 + odd] = __builtin_shufflevector(a[i + odd], a[i + 2 + odd], 2, 3, 10, 11, 6, 7, 14, 15);
    }
  // b[4h + c] holds columns c and c + 4 (c = 0..3) of rows 4h..4h+3.
#pragma GCC unroll 4
  for (int c = 0; c < 4; ++c) {
    r[c] = __builtin_shufflevector(b[c], b[4 + c], 0, 1, 2, 3, 8, 9, 10, 11);
    r[c + 4] = __builtin_shufflevector(b[c], b[4 + c], 4, 5, 6, 7, 12, 13, 14, 15);
  }
}

// The number of bits of a level's magnitude: its size class.
inline int SizeClass(int value) {
  const unsigned magnitude = static_cast<unsigned>(std::abs(value));
  return magnitude ? 32 - __builtin_clz(magnitude) : 0;
}

// A level's extra bits: the value itself, or for a negative one its ones'
// complement, in `size` bits.
inline uint32_t ExtraBits(int value, int size) {
  return static_cast<uint32_t>(value < 0 ? value - 1 : value) & ((1u << size) - 1);
}

}  // namespace

QuantTable QuantTable::FromSteps(const uint8_t (&natural)[64], float bias) {
  static const double kAan[8] = {1.0,         1.387039845, 1.306562965, 1.175875602,
                                 1.0,         0.785694958, 0.541196100, 0.275899379};
  QuantTable table{};
  table.bias = bias;
  for (int k = 0; k < 64; ++k) table.steps[k] = natural[kZigzag[k]];
  for (int n = 0; n < 64; ++n)
    table.scale[OutputIndex(n)] = static_cast<float>(1.0 / (natural[n] * kAan[n / 8] * kAan[n % 8] * 8.0));
  return table;
}

// Eight samples as floats, less the level shift.
__attribute__((always_inline)) inline void LoadRow(const uint8_t* samples, Floats* row) {
#ifdef __SSE2__
  const __m128i zero = _mm_setzero_si128();
  const __m128i words = _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(samples)), zero);
  const __m128 low = _mm_cvtepi32_ps(_mm_unpacklo_epi16(words, zero));
  const __m128 high = _mm_cvtepi32_ps(_mm_unpackhi_epi16(words, zero));
  typedef float Half __attribute__((vector_size(16)));
  *row = __builtin_shufflevector(reinterpret_cast<Half>(low), reinterpret_cast<Half>(high), 0, 1, 2, 3, 4, 5, 6, 7) -
         128.0f;
#else
  Bytes bytes;
  std::memcpy(&bytes, samples, sizeof bytes);
  *row = __builtin_convertvector(bytes, Floats) - 128.0f;
#endif
}

// Bit i set for a level i that is not zero.
__attribute__((always_inline)) inline unsigned NonZeroFlags(Shorts levels) {
  const Shorts nonZero = levels != 0;
#ifdef __SSE2__
  const __m128i lanes = reinterpret_cast<__m128i>(nonZero);
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_packs_epi16(lanes, lanes)) & 0xFF);
#else
  unsigned flags = 0;
  for (int i = 0; i < 8; ++i) flags |= static_cast<unsigned>(nonZero[i] & 1) << i;
  return flags;
#endif
}

// Eight-lane vectors are twice the width of SSE2's registers: on a processor
// with AVX2 the block stays in registers, which makes it several times
// faster.
// A sanitizer instruments the clones' resolver, which the dynamic loader
// runs before the sanitizer's runtime is ready (ThreadSanitizer crashes when
// the Python module is loaded): sanitizer builds take the default code.
#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define TOBRIX_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define TOBRIX_SANITIZED 1
#endif
#if defined(__x86_64__) && !defined(TOBRIX_SANITIZED)
__attribute__((target_clones("avx2", "default")))
#endif
void QuantiseBlock(const uint8_t* samples, size_t stride, const QuantTable& table, Block* block) {
  Floats rows[8];
#pragma GCC unroll 8
  for (int y = 0; y < 8; ++y) LoadRow(samples + stride * y, &rows[y]);
  Dct8(rows);
  Transpose(rows);
  Dct8(rows);

  uint64_t nonZero = 0;
  const Floats bias = Floats{} + table.bias;
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r) {
    Floats scale;
    std::memcpy(&scale, table.scale + static_cast<ptrdiff_t>(8) * r, sizeof scale);
    const Floats value = rows[r] * scale;
    const Ints bits = (Ints)value;  // the same bits as integers
    const Ints sign = bits >> 31;
    const Ints magnitudeBits = bits & 0x7FFFFFFF;
    Ints magnitude = __builtin_convertvector((Floats)magnitudeBits + bias, Ints);
    magnitude = magnitude > 1023 ? 1023 : magnitude;
    const Shorts levels = __builtin_convertvector((magnitude ^ sign) - sign, Shorts);
    std::memcpy(block->levels + static_cast<ptrdiff_t>(8) * r, &levels, sizeof levels);
    nonZero |= kOrder.zigzagBits[r][NonZeroFlags(levels)];
  }
  // The DC level rounds to nearest; it may reach 1024 in magnitude and is
  // always coded.
  const float dc = rows[0][0] * table.scale[0];
  block->levels[0] = static_cast<int16_t>(dc + (dc < 0 ? -0.5f : 0.5f));
  block->nonZero = nonZero & ~uint64_t{1};
}

void SymbolCounts::Add(const SymbolCounts& other) {
  for (int t = 0; t < kSymbolTables; ++t)
    for (int i = 0; i < 256; ++i) of[t][i] += other.of[t][i];
}

CodedSymbol* SymboliseBlock(const Block& block, SymbolTable dc, int* prediction, SymbolCounts* counts,
                            CodedSymbol* out) {
  const int difference = block.levels[0] - *prediction;
  *prediction = block.levels[0];
  const int dcSize = SizeClass(difference);
  ++counts->of[dc][dcSize];
  *out++ = ExtraBits(difference, dcSize) << 16 | static_cast<uint32_t>(dc) << 8 | static_cast<uint32_t>(dcSize);

  const uint32_t acTable = static_cast<uint32_t>(dc + 1) << 8;
  uint32_t* ac = counts->of[dc + 1];
  int last = 0;
  for (uint64_t rest = block.nonZero; rest; rest &= rest - 1) {
    const int k = __builtin_ctzll(rest);
    int run = k - last - 1;
    for (; run > 15; run -= 16) {
      ++ac[0xF0];
      *out++ = acTable | 0xF0;
    }
    const int level = block.levels[kOrder.ofZigzag[k]];
    const int size = SizeClass(level);
    const int symbol = run << 4 | size;
    ++ac[symbol];
    *out++ = ExtraBits(level, size) << 16 | acTable | static_cast<uint32_t>(symbol);
    last = k;
  }
  if (last != 63) {
    ++ac[0x00];
    *out++ = acTable;
  }
  return out;
}

HuffmanTable HuffmanTable::Optimal(const uint32_t* frequency, int symbols) {
  // The code-length procedure of the JPEG standard: repeatedly merge the two
  // least frequent trees, with one extra symbol of frequency 1 that takes
  // the all-ones code, then move codes longer than 16 bits up.
  constexpr int kReserved = 256;
  uint64_t freq[257] = {};
  int codeSize[257] = {};
  int others[257];
  std::fill(std::begin(others), std::end(others), -1);
  for (int i = 0; i < symbols; ++i) freq[i] = frequency[i];
  freq[kReserved] = 1;
  for (;;) {
    int c1 = -1, c2 = -1;
    for (int i = 0; i <= kReserved; ++i) {
      if (freq[i] == 0) continue;
      if (c1 < 0 || freq[i] <= freq[c1]) {
        c2 = c1;
        c1 = i;
      } else if (c2 < 0 || freq[i] <= freq[c2]) {
        c2 = i;
      }
    }
    if (c2 < 0) break;
    freq[c1] += freq[c2];
    freq[c2] = 0;
    for (++codeSize[c1]; others[c1] >= 0; ++codeSize[c1]) c1 = others[c1];
    others[c1] = c2;
    for (++codeSize[c2]; others[c2] >= 0; ++codeSize[c2]) c2 = others[c2];
  }
  int bits[33] = {};
  for (int i = 0; i <= kReserved; ++i)
    if (codeSize[i]) ++bits[std::min(codeSize[i], 32)];
  for (int i = 32; i > 16; --i)
    while (bits[i] > 0) {
      int j = i - 2;
      while (bits[j] == 0) --j;
      bits[i] -= 2;
      ++bits[i - 1];
      bits[j + 1] += 2;
      --bits[j];
    }
  int longest = 16;
  while (bits[longest] == 0) --longest;
  --bits[longest];  // the reserved symbol's code

  HuffmanTable table{};
  for (int i = 0; i < 16; ++i) table.counts[i] = static_cast<uint8_t>(bits[i + 1]);
  for (int size = 1; size <= 32; ++size)
    for (int i = 0; i < symbols; ++i)
      if (codeSize[i] == size) table.symbols[table.symbolCount++] = static_cast<uint8_t>(i);
  // Canonical codes, in the order DHT lists the symbols.
  uint32_t code = 0;
  int k = 0;
  for (int size = 1; size <= 16; ++size, code <<= 1)
    for (int n = 0; n < table.counts[size - 1]; ++n, ++code, ++k) {
      table.code[table.symbols[k]] = static_cast<uint16_t>(code);
      table.length[table.symbols[k]] = static_cast<uint8_t>(size);
    }
  return table;
}

inline void BitWriter::Emit(uint8_t byte) {
  *out_++ = byte;
  if (byte == 0xFF) *out_++ = 0;
}

void BitWriter::Flush() {
  used_ -= 32;
  const uint32_t word = static_cast<uint32_t>(buffer_ >> used_);
  // No 0xFF among the four bytes: store them as they are.
  if (((~word - 0x01010101u) & word & 0x80808080u) == 0) {
    out_[0] = static_cast<uint8_t>(word >> 24);
    out_[1] = static_cast<uint8_t>(word >> 16);
    out_[2] = static_cast<uint8_t>(word >> 8);
    out_[3] = static_cast<uint8_t>(word);
    out_ += 4;
  } else {
    for (int shift = 24; shift >= 0; shift -= 8) Emit(static_cast<uint8_t>(word >> shift));
  }
}

size_t BitWriter::Finish() {
  const int pad = (8 - used_ % 8) % 8;
  buffer_ = buffer_ << pad | ((1u << pad) - 1);
  used_ += pad;
  for (; used_ > 0; used_ -= 8) Emit(static_cast<uint8_t>(buffer_ >> (used_ - 8)));
  return static_cast<size_t>(out_ - start_);
}

SymbolCodes::SymbolCodes(const HuffmanTable (&tables)[kSymbolTables]) {
  for (int t = 0; t < kSymbolTables; ++t)
    for (int symbol = 0; symbol < 256; ++symbol) {
      const int extra = symbol & 15;
      const int index = t * 256 + symbol;
      bits[index] = uint32_t{tables[t].code[symbol]} << extra;
      length[index] = static_cast<uint8_t>(tables[t].length[symbol] + extra);
    }
}

void EncodeSymbols(const CodedSymbol* from, const CodedSymbol* end, const SymbolCodes& codes, BitWriter* writer) {
  for (; from < end; ++from) {
    const uint32_t index = *from & 0x3FF;
    writer->Put(codes.bits[index] | *from >> 16, codes.length[index]);
  }
}

}  // namespace jpeg
