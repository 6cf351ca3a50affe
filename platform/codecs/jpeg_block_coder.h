// The per-block work of a baseline JPEG encoder: the forward DCT and
// quantisation of one 8 x 8 block of samples, and the Huffman coding of the
// levels that come out of it.
//
// The quantiser rounds the AC levels towards zero with a bias below one
// half (a dead zone), which the quality sets: at a bias of 0.3 a
// coefficient needs 0.7 of a step, not half, to become a level of one. Most
// of what sensor noise leaves in the coefficients falls inside the dead
// zone, which saves far more bits than the little it costs in fidelity. The
// DC level is rounded to nearest.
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
// order), what the forward DCT's output is multiplied by, and the bias of
// the AC levels' rounding.
struct QuantTable {
  uint8_t steps[64];
  alignas(32) float scale[64];  // in the DCT's output order
  float bias;

  // A table of steps, given in natural (row-major) order, each 1..255, with
  // a bias in 0..0.5.
  static QuantTable FromSteps(const uint8_t (&natural)[64], float bias);
};

// Transforms and quantises the 8 x 8 samples at `samples` (rows `stride`
// bytes apart) into block.
void QuantiseBlock(const uint8_t* samples, size_t stride, const QuantTable& table, Block* block);

// The Huffman table a symbol is coded with: DC or AC of luma or chroma.
enum SymbolTable { kLumaDc, kLumaAc, kChromaDc, kChromaAc, kSymbolTables };

// How often each Huffman symbol occurs in each table: DC magnitude classes
// and AC run/size symbols.
struct SymbolCounts {
  uint32_t of[kSymbolTables][256];

  void Add(const SymbolCounts& other);
};

// One coded symbol as the first pass leaves it for the second: its extra
// bits above bit 16, its table in bits 8..9 and the symbol in bits 0..7.
// The symbol's low four bits are the count of its extra bits.
using CodedSymbol = uint32_t;

// The most symbols one block can give: its DC and one for each AC level.
constexpr size_t kMostBlockSymbols = 64;

// Appends the symbols of a block whose DC level is predicted by *prediction
// (updated) to out, counting them; dc is kLumaDc or kChromaDc, the AC
// symbols go to the table after it. Returns the end of what it wrote.
CodedSymbol* SymboliseBlock(const Block& block, SymbolTable dc, int* prediction, SymbolCounts* counts,
                            CodedSymbol* out);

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

  // Appends the low `count` bits of bits, at most 32.
  void Put(uint32_t bits, int count) {
    buffer_ = buffer_ << count | bits;
    used_ += count;
    if (used_ >= 32) Flush();
  }
  // Pads the last byte with ones; the bytes written.
  size_t Finish();

 private:
  // Writes out the oldest 32 of the bits.
  void Flush();
  void Emit(uint8_t byte);

  uint64_t buffer_ = 0;
  int used_ = 0;
  uint8_t* out_;
  uint8_t* start_;
};

// The most bytes one symbol can take, 0s stuffed after every byte.
constexpr size_t kMostSymbolBytes = 2 * (16 + 11 + 7) / 8;

// Each table's symbols as the coder writes them: the code followed by room
// for the extra bits, and the bits of both.
struct SymbolCodes {
  uint32_t bits[kSymbolTables * 256];
  uint8_t length[kSymbolTables * 256];

  explicit SymbolCodes(const HuffmanTable (&tables)[kSymbolTables]);
};

// Codes the symbols from..end with codes.
void EncodeSymbols(const CodedSymbol* from, const CodedSymbol* end, const SymbolCodes& codes, BitWriter* writer);

}  // namespace jpeg
