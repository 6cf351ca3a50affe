// The per-block work of a baseline JPEG encoder: the forward DCT and
// quantisation of one 8 x 8 block of samples, and the Huffman coding of the
// levels that come out of it.
//
// The quantiser rounds the AC levels towards zero with a bias below one
// half (a dead zone): a coefficient needs 0.7 of a step, not half, to become
// a level of one. Most of what sensor noise leaves in the coefficients falls
// inside the dead zone, which saves far more bits than the little it costs
// in fidelity. The DC level is rounded to nearest.
#pragma once

#include <cstddef>
#include <cstdint>

namespace jpeg {

// Levels of one block, the level of natural index v * 8 + u at u * 8 + v,
// and which AC levels are not zero (bit k for zigzag position k).
struct Block {
  int16_t levels[64];
  uint64_t nonZero;
};

// One quantisation table: the steps as a DQT segment lists them (zigzag
// order) and what the forward DCT's output is multiplied by.
struct QuantTable {
  uint8_t steps[64];
  alignas(32) float scale[64];  // in the DCT's output order

  // A table of steps, given in natural (row-major) order, each 1..255.
  static QuantTable FromSteps(const uint8_t (&natural)[64]);
};

// Transforms and quantises the 8 x 8 samples at `samples` (rows `stride`
// bytes apart) into block.
void QuantiseBlock(const uint8_t* samples, size_t stride, const QuantTable& table, Block* block);

// How often each Huffman symbol occurs: DC magnitude classes and AC
// run/size symbols, for luma (0) and chroma (1).
struct SymbolCounts {
  uint32_t dc[2][16];
  uint32_t ac[2][256];

  void Add(const SymbolCounts& other);
};

// Counts the symbols of a block whose DC level is predicted by *prediction
// (updated), for component class 0 (luma) or 1 (chroma).
void CountBlock(const Block& block, int componentClass, int* prediction, SymbolCounts* counts);

// A Huffman table as DHT lists it (code counts by length, symbols by code)
// and as the coder uses it (code and length by symbol).
struct HuffmanTable {
  uint8_t counts[16];  // codes of 1..16 bits
  uint8_t symbols[256];
  int symbolCount = 0;
  uint16_t code[256];
  uint8_t length[256];  // 0 for a symbol that has no code

  // The optimal table, with codes of at most 16 bits and none all ones, for
  // `symbols` symbols that occur frequency[i] times.
  static HuffmanTable Optimal(const uint32_t* frequency, int symbols);
};

// Writes entropy-coded data: bits packed from the top, a 0 stuffed after
// every 0xFF byte. The caller makes room for the worst case beforehand.
class BitWriter {
 public:
  explicit BitWriter(uint8_t* out) : out_(out), start_(out) {}

  void Put(uint32_t bits, int count);
  // Pads the last byte with ones; the bytes written.
  size_t Finish();

 private:
  void Emit(uint8_t byte);

  uint64_t buffer_ = 0;
  int used_ = 0;
  uint8_t* out_;
  uint8_t* start_;
};

// The most bytes one block can take, 0s stuffed after every byte.
constexpr size_t kMostBlockBytes = 2 * ((16 + 11) + 63 * (16 + 10) + 7) / 8;

// Codes one block with the tables of its component class.
void EncodeBlock(const Block& block, const HuffmanTable& dc, const HuffmanTable& ac, int* prediction,
                 BitWriter* writer);

}  // namespace jpeg
