/*
 * Turns one picture into a complete JPEG by running stages over its strips, with headers and
 * joining left to the calling thread. Compress stores the picture in members, may run
 * MeasureChroma to settle the chroma resolution, then runs Transform, builds Huffman tables from
 * the summed counts, runs Encode and ends in Join. RunStage publishes each stage under lock_ and
 * returns once the workers are through, so a stage can rely on the results of the one before it.
 * Strips and per-thread planes keep their buffers between pictures. Since the picture lives in
 * members, an object compresses one picture at a time.
 */
#include "jpeg_compressor.h"

#include "jpeg_quant_tables.h"

#include <turbojpeg.h>

#include <algorithm>
#include <cstring>

namespace {

// libjpeg's largest side.
constexpr int kMaxSide = 65500;
// Bytes of every segment but the scan data, with room to spare: SOI, JFIF,
// two quantisation tables, the frame header, four Huffman tables, the
// restart interval, the scan header and EOI.
constexpr size_t kHeaderBytes = 1024;
constexpr size_t kMarkerBytes = 2;

// An MCU of 4:2:0 is 16 x 16 pixels, as four luma blocks, one Cb and one
// Cr; one of 4:4:4 is 8 x 8 pixels, one block of each.
int McuSide(int lumaBlocksPerSide) { return 8 * lumaBlocksPerSide; }
int BlocksPerMcu(int lumaBlocksPerSide) { return lumaBlocksPerSide * lumaBlocksPerSide + 2; }

// Rounds the row up to a multiple of four bytes: a width of 5 gives 15 bytes of pixels and a
// stride of 16.
size_t DibStride24(int width) {
  return (static_cast<size_t>(width) * 3 + 3) & ~size_t{3};
}

int McuColumns(int width, int mcuSide) { return (width + mcuSide - 1) / mcuSide; }

// A plane that libjpeg-turbo filled `filled` samples wide and `filledRows`
// rows high, widened and heightened to whole blocks by repeating its last
// column and row, as a decoder expects.
void PadPlane(BYTE* plane, size_t stride, int filled, int filledRows, int rows) {
  // The fill runs up to the stride, so the stride must be the padded width itself. Both filled and
  // filledRows must be at least 1.
  for (int y = 0; y < filledRows; ++y) {
    BYTE* row = plane + stride * static_cast<size_t>(y);
    std::fill(row + filled, row + stride, row[filled - 1]);
  }
  // Runs after the columns are widened, so the copied row brings its padding along and the corner
  // is filled too.
  for (int y = filledRows; y < rows; ++y)
    std::memcpy(plane + stride * static_cast<size_t>(y), plane + stride * static_cast<size_t>(filledRows - 1), stride);
}

void PutWord(std::vector<BYTE>* out, size_t value) {
  out->push_back(static_cast<BYTE>(value >> 8));
  out->push_back(static_cast<BYTE>(value & 0xFF));
}

// The length field counts its own two bytes but not the marker, hence the + 2; it has 16 bits, so
// a body can hold at most 65533 bytes.
void PutSegment(std::vector<BYTE>* out, BYTE marker, const std::vector<BYTE>& body) {
  out->push_back(0xFF);
  out->push_back(marker);
  PutWord(out, body.size() + 2);
  out->insert(out->end(), body.begin(), body.end());
}

void PutHuffmanTable(std::vector<BYTE>* body, BYTE classAndId, const jpeg::HuffmanTable& table) {
  body->push_back(classAndId);
  body->insert(body->end(), table.counts, table.counts + 16);
  body->insert(body->end(), table.symbols, table.symbols + table.symbolCount);
}

}  // namespace

// The caller's thread is number 0 and has a handle and planes of its own, so workers are numbered
// from 1 and a count of 1 starts none.
JpegCompressor::JpegCompressor(int threads) {
  threads = std::max(threads, 1);
  planes_.resize(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) handles_.push_back(tjInitCompress());
  for (int i = 1; i < threads; ++i) workers_.emplace_back(&JpegCompressor::WorkerLoop, this, static_cast<size_t>(i));
}

// stop_ is set under the lock so that a worker about to wait cannot miss it. The handles go last,
// after the joins, because workers use them.
JpegCompressor::~JpegCompressor() {
  {
    std::lock_guard guard(lock_);
    stop_ = true;
  }
  start_.notify_all();
  for (std::thread& worker : workers_) worker.join();
  for (void* handle : handles_)
    if (handle) tjDestroy(handle);
}

int JpegCompressor::Strips(int height) {
  return height > 0 ? (height + kFullChromaStripRows - 1) / kFullChromaStripRows : 0;
}

size_t JpegCompressor::MaxBytes(int width, int height) {
  if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide) return 0;
  // As libjpeg-turbo bounds a 4:2:0 frame: three bytes a pixel of whole
  // 16 x 16 MCUs, which 4:2:0 rarely takes a third of even at quality 100;
  // 4:4:4 at quality 100 on noise of the whole range of a byte comes close.
  const size_t columns = static_cast<size_t>(McuColumns(width, 16));
  const size_t rows = (static_cast<size_t>(height) + 15) / 16;
  // A 1920 x 1080 picture gives 120 x 68 MCUs of 768 bytes, 1024 for headers and 136 for 68
  // markers: 6268040 bytes.
  return kHeaderBytes + columns * rows * 16 * 16 * 3 + kMarkerBytes * static_cast<size_t>(Strips(height));
}

void JpegCompressor::WorkerLoop(size_t thread) {
  // The last round this worker took part in. A worker that first gets the lock after a round was
  // announced still finds round_ different and joins in.
  unsigned seen = 0;
  for (;;) {
    {
      std::unique_lock guard(lock_);
      start_.wait(guard, [&] { return stop_ || round_ != seen; });
      if (stop_) return;
      seen = round_;
    }
    TakeStrips(thread);
    {
      // Counting under the lock also makes what this worker wrote to its strips visible to the
      // caller waiting in RunStage.
      std::lock_guard guard(lock_);
      ++workersDone_;
    }
    finished_.notify_one();
  }
}

void JpegCompressor::TakeStrips(size_t thread) {
  for (;;) {
    size_t s;
    {
      // Only the claim of a strip needs the lock; the work runs outside it, since each strip goes
      // to one thread. The size of strips_ does not change during a round.
      std::lock_guard guard(lock_);
      if (nextStrip_ >= strips_.size()) return;
      s = nextStrip_++;
    }
    (this->*stage_)(thread, s);
  }
}

void JpegCompressor::RunStage(Stage stage) {
  {
    std::lock_guard guard(lock_);
    stage_ = stage;
    nextStrip_ = 0;
    workersDone_ = 0;
    ++round_;
  }
  if (workers_.empty()) {
    TakeStrips(0);
    return;
  }
  start_.notify_all();
  TakeStrips(0);
  std::unique_lock guard(lock_);
  // Waits for every worker, even one that found no strip left. Otherwise a late one could still be
  // taking strips when the next round resets nextStrip_ or CutStrips resizes strips_.
  finished_.wait(guard, [&] { return workersDone_ == workers_.size(); });
}

void JpegCompressor::CutStrips(int rows) {
  stripRows_ = rows;
  // Strips that remain after the resize keep their buffers, so old results stay in them until a
  // stage overwrites them.
  strips_.resize(static_cast<size_t>((height_ + rows - 1) / rows));
}

int JpegCompressor::StripHeight(size_t s) const {
  // The last strip takes what is left: of 1080 rows in strips of 64, strip 16 starts at row 1024
  // and has 56.
  return std::min(stripRows_, height_ - static_cast<int>(s) * stripRows_);
}

// The measure may read up to two rows of the strip below, which is harmless as the picture is only
// read.
void JpegCompressor::MeasureChroma(size_t /*thread*/, size_t s) {
  strips_[s].chromaDetail = jpeg::MeasureChromaDetail(bits_, DibStride24(width_), width_, height_, bottomUp_,
                                                      static_cast<int>(s) * stripRows_, StripHeight(s));
}

void JpegCompressor::Transform(size_t thread, size_t s) {
  Strip& strip = strips_[s];
  // Stays false on each early return, which is how Compress learns of a failure on any thread.
  strip.ok = false;
  void* handle = handles_[thread];
  if (!handle) return;
  const int top = static_cast<int>(s) * stripRows_;
  const int rows = StripHeight(s);
  const int sub = lumaBlocksPerSide_;
  const int mcuSide = McuSide(sub);
  const int mcuColumns = McuColumns(width_, mcuSide);
  const int mcuRows = (rows + mcuSide - 1) / mcuSide;
  const int subsampling = sub == 2 ? TJSAMP_420 : TJSAMP_444;

  // Planes of whole blocks: luma, then Cb and Cr.
  const size_t lumaStride = static_cast<size_t>(mcuColumns) * static_cast<size_t>(mcuSide);
  const size_t chromaStride = static_cast<size_t>(mcuColumns) * 8;
  const int lumaRows = mcuRows * mcuSide, chromaRows = mcuRows * 8;
  std::vector<BYTE>& planes = planes_[thread];
  const size_t lumaBytes = lumaStride * static_cast<size_t>(lumaRows);
  const size_t chromaBytes = chromaStride * static_cast<size_t>(chromaRows);
  planes.resize(lumaBytes + 2 * chromaBytes);
  BYTE* plane[3] = {planes.data(), planes.data() + lumaBytes, planes.data() + lumaBytes + chromaBytes};
  int strides[3] = {static_cast<int>(lumaStride), static_cast<int>(chromaStride), static_cast<int>(chromaStride)};

  // The strip's rows lie together in memory either way; bottom-up, its
  // lowest row comes first.
  const size_t stride = DibStride24(width_);
  // With 1080 rows bottom-up, the strip at top 0 with 64 rows starts at stored row 1016, and the
  // last, at top 1024 with 56 rows, at stored row 0.
  const int firstRow = bottomUp_ ? height_ - top - rows : top;
  if (tjEncodeYUVPlanes(handle, bits_ + stride * static_cast<size_t>(firstRow), width_, static_cast<int>(stride), rows,
                        TJPF_BGR, plane, strides, subsampling, bottomUp_ ? TJFLAG_BOTTOMUP : 0) != 0)
    return;
  for (int c = 0; c < 3; ++c)
    PadPlane(plane[c], static_cast<size_t>(strides[c]), tjPlaneWidth(c, width_, subsampling),
             tjPlaneHeight(c, rows, subsampling), c == 0 ? lumaRows : chromaRows);

  // Room for the worst case, because SymboliseBlock is given no limit. A full 4:2:0 strip 1920
  // pixels wide has 120 x 4 MCUs of 6 blocks, so 184320 symbols.
  const size_t most = static_cast<size_t>(mcuColumns) * static_cast<size_t>(mcuRows) * BlocksPerMcu(sub) *
                      jpeg::kMostBlockSymbols;
  if (strip.symbolCapacity < most) {
    strip.symbols.reset(new jpeg::CodedSymbol[most]);
    strip.symbolCapacity = most;
  }
  strip.counts = {};
  // One DC prediction per component, from 0 in each strip, because a decoder resets its own at
  // every restart marker.
  int prediction[3] = {};
  jpeg::Block block;
  jpeg::CodedSymbol* symbols = strip.symbols.get();
  // Blocks must be visited in the order of an interleaved scan: within each MCU the luma blocks
  // row by row, then Cb, then Cr. Encode writes the symbols in just this order.
  for (int my = 0; my < mcuRows; ++my)
    for (int mx = 0; mx < mcuColumns; ++mx) {
      for (int by = 0; by < sub; ++by)
        for (int bx = 0; bx < sub; ++bx) {
          const BYTE* samples = plane[0] + lumaStride * static_cast<size_t>(my * mcuSide + by * 8) +
                                static_cast<size_t>(mx * mcuSide + bx * 8);
          jpeg::QuantiseBlock(samples, lumaStride, luma_, &block);
          symbols = jpeg::SymboliseBlock(block, jpeg::kLumaDc, &prediction[0], &strip.counts, symbols);
        }
      for (int c = 1; c < 3; ++c) {
        const BYTE* samples = plane[c] + chromaStride * static_cast<size_t>(my * 8) + static_cast<size_t>(mx * 8);
        jpeg::QuantiseBlock(samples, chromaStride, chroma_, &block);
        symbols = jpeg::SymboliseBlock(block, jpeg::kChromaDc, &prediction[c], &strip.counts, symbols);
      }
    }
  strip.symbolCount = static_cast<size_t>(symbols - strip.symbols.get());
  strip.ok = true;
}

void JpegCompressor::Encode(size_t /*thread*/, size_t s) {
  Strip& strip = strips_[s];
  // BitWriter does not check for room. kMostSymbolBytes comes to 8, so 10000 symbols get 80008
  // bytes, the last 8 being spare for the final bits.
  const size_t capacity = strip.symbolCount * jpeg::kMostSymbolBytes + 8;
  if (strip.codedCapacity < capacity) {
    strip.coded.reset(new BYTE[capacity]);
    strip.codedCapacity = capacity;
  }
  jpeg::BitWriter writer(strip.coded.get());
  jpeg::EncodeSymbols(strip.symbols.get(), strip.symbols.get() + strip.symbolCount, *codes_, &writer);
  strip.codedSize = writer.Finish();
}

size_t JpegCompressor::Compress(const BYTE* bits, int width, int height, bool bottomUp, double quality, BYTE* out,
                                size_t capacity) {
  // The size check also keeps width and height within the two-byte fields of the frame header.
  if (!bits || !out || MaxBytes(width, height) == 0) return 0;
  // Set without the lock: the workers are idle between rounds and read these only after seeing a
  // new round under lock_.
  bits_ = bits;
  width_ = width;
  height_ = height;
  bottomUp_ = bottomUp;

  // The chroma of the whole picture, from the strips' measures.
  bool fullChroma = jpeg::FullResolutionChroma(quality);
  if (!fullChroma) {
    CutStrips(kHalvedChromaStripRows);
    RunStage(&JpegCompressor::MeasureChroma);
    jpeg::ChromaDetail detail;
    for (const Strip& strip : strips_) detail.Add(strip.chromaDetail);
    fullChroma = jpeg::DetailNeedsFullResolutionChroma(quality, detail.Mean());
  }
  lumaBlocksPerSide_ = fullChroma ? 1 : 2;
  uint8_t lumaSteps[64], chromaSteps[64];
  jpeg::QuantSteps(quality, lumaSteps, chromaSteps);
  const float bias = jpeg::DeadZoneBias(quality, fullChroma);
  luma_ = jpeg::QuantTable::FromSteps(lumaSteps, bias);
  chroma_ = jpeg::QuantTable::FromSteps(chromaSteps, bias);
  // Cuts anew for the chosen chroma, once the measures have been summed. Strip rows must be a
  // multiple of the MCU side, so that only the last strip can end in a partial MCU.
  CutStrips(fullChroma ? kFullChromaStripRows : kHalvedChromaStripRows);
  RunStage(&JpegCompressor::Transform);
  jpeg::SymbolCounts counts{};
  for (const Strip& strip : strips_) {
    if (!strip.ok) return 0;
    counts.Add(strip.counts);
  }
  // DC differences of 11 bits at most: the least DC step keeps the levels
  // within 1024 of each other.
  for (int t : {jpeg::kLumaDc, jpeg::kChromaDc}) {
    // The 12 symbols are the classes 0 to 11. Each AC table follows its DC table in SymbolTable,
    // so t + 1 is the matching one.
    huffman_[t] = jpeg::HuffmanTable::Optimal(counts.of[t], 12);
    huffman_[t + 1] = jpeg::HuffmanTable::Optimal(counts.of[t + 1], 256);
  }
  codes_ = std::make_unique<jpeg::SymbolCodes>(huffman_);
  RunStage(&JpegCompressor::Encode);
  return Join(out, capacity);
}

// The headers, then each strip's scan data behind a restart marker, then
// EOI.
size_t JpegCompressor::Join(BYTE* out, size_t capacity) const {
  std::vector<BYTE> header = {0xFF, 0xD8};
  PutSegment(&header, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  std::vector<BYTE> tables;
  for (int t = 0; t < 2; ++t) {
    tables.push_back(static_cast<BYTE>(t));
    const uint8_t* steps = t == 0 ? luma_.steps : chroma_.steps;
    tables.insert(tables.end(), steps, steps + 64);
  }
  PutSegment(&header, 0xDB, tables);
  // Horizontal factor in the high four bits, vertical in the low: 0x22 for 4:2:0, 0x11 for 4:4:4.
  // Chroma is 0x11 in both.
  const BYTE sampling = static_cast<BYTE>(lumaBlocksPerSide_ << 4 | lumaBlocksPerSide_);
  PutSegment(&header, 0xC0,
             {8, static_cast<BYTE>(height_ >> 8), static_cast<BYTE>(height_ & 0xFF), static_cast<BYTE>(width_ >> 8),
              static_cast<BYTE>(width_ & 0xFF), 3, 1, sampling, 0, 2, 0x11, 1, 3, 0x11, 1});
  std::vector<BYTE> huffman;
  for (int c = 0; c < 2; ++c) {
    const int dc = c == 0 ? jpeg::kLumaDc : jpeg::kChromaDc;
    PutHuffmanTable(&huffman, static_cast<BYTE>(c), huffman_[dc]);
    PutHuffmanTable(&huffman, static_cast<BYTE>(0x10 | c), huffman_[dc + 1]);
  }
  PutSegment(&header, 0xC4, huffman);
  if (strips_.size() > 1) {
    const int mcuSide = McuSide(lumaBlocksPerSide_);
    // Counted in MCUs of a full strip: at 1920 pixels wide, 120 x 4 or 240 x 2, both 480. The
    // widest picture gives 8188 x 2 = 16376, which fits the 16 bits.
    const size_t interval = static_cast<size_t>(McuColumns(width_, mcuSide)) * static_cast<size_t>(stripRows_ / mcuSide);
    PutSegment(&header, 0xDD, {static_cast<BYTE>(interval >> 8), static_cast<BYTE>(interval & 0xFF)});
  }
  PutSegment(&header, 0xDA, {3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0});

  size_t written = 0;
  auto append = [&](const BYTE* data, size_t size) {
    // written never exceeds capacity, so the subtraction cannot wrap, whereas a sum of written and
    // size might.
    if (size > capacity - written) return false;
    std::memcpy(out + written, data, size);
    written += size;
    return true;
  };
  if (!append(header.data(), header.size())) return 0;
  for (size_t s = 0; s < strips_.size(); ++s) {
    if (s > 0) {
      // Restart markers cycle through eight codes: 0xD0 before strip 1, 0xD7 before strip 8, 0xD0
      // again before strip 9.
      const BYTE marker[kMarkerBytes] = {0xFF, static_cast<BYTE>(0xD0 + (s - 1) % 8)};
      if (!append(marker, sizeof(marker))) return 0;
    }
    if (!append(strips_[s].coded.get(), strips_[s].codedSize)) return 0;
  }
  const BYTE end[kMarkerBytes] = {0xFF, 0xD9};
  return append(end, sizeof(end)) ? written : 0;
}
