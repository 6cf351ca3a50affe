#include "jpeg_decoder.h"

#include <turbojpeg.h>

#include <array>

#include <climits>
#include <cstring>
#include <iterator>

namespace {

// The typical Huffman tables of the JPEG standard (its Annex K.3), which a
// Motion JPEG frame without tables means: code counts per length 1..16,
// then the symbols.
struct HuffmanTable {
  BYTE classAndId;  // 0x0n DC table n, 0x1n AC table n
  BYTE counts[16];
  const BYTE* symbols;
  size_t symbolCount;
};

constexpr BYTE kDcSymbols[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

constexpr BYTE kAcLuminanceSymbols[] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22, 0x71,
    0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
    0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37,
    0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3,
    0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3,
    0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2,
    0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr BYTE kAcChrominanceSymbols[] = {
    0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51, 0x07, 0x61, 0x71, 0x13, 0x22,
    0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
    0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36,
    0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58,
    0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7a,
    0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99, 0x9a,
    0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba,
    0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda,
    0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

const HuffmanTable kStandardTables[] = {
    {0x00, {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}, kDcSymbols, std::size(kDcSymbols)},
    {0x10, {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d}, kAcLuminanceSymbols, std::size(kAcLuminanceSymbols)},
    {0x01, {0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}, kDcSymbols, std::size(kDcSymbols)},
    {0x11, {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}, kAcChrominanceSymbols,
     std::size(kAcChrominanceSymbols)},
};

// The four standard tables as one DHT segment.
const std::vector<BYTE>& StandardHuffmanSegment() {
  static const std::vector<BYTE> segment = [] {
    std::vector<BYTE> s = {0xFF, 0xC4, 0, 0};
    for (const HuffmanTable& t : kStandardTables) {
      s.push_back(t.classAndId);
      s.insert(s.end(), std::begin(t.counts), std::end(t.counts));
      s.insert(s.end(), t.symbols, t.symbols + t.symbolCount);
    }
    const size_t length = s.size() - 2;
    s[2] = static_cast<BYTE>(length >> 8);
    s[3] = static_cast<BYTE>(length & 0xFF);
    return s;
  }();
  return segment;
}

// What the segments before the first scan say about a frame.
struct FrameHeader {
  int width = 0;
  int height = 0;
  bool huffmanTables = false;
  size_t scanStart = 0;  // offset of the first SOS marker
};

// Walks the marker segments from SOI to the first SOS, every length checked
// against the bytes left. False for a frame this decoder does not take.
bool ReadFrameHeader(const BYTE* data, size_t size, FrameHeader* header) {
  if (size < 4 || data[0] != 0xFF || data[1] != 0xD8) return false;
  bool haveFrame = false;
  size_t i = 2;
  for (;;) {
    if (i >= size || data[i] != 0xFF) return false;
    size_t markerStart = i;
    while (i < size && data[i] == 0xFF) markerStart = i++;  // fill bytes
    if (i >= size) return false;
    const BYTE marker = data[i++];
    // Markers without a segment (SOI, EOI, RSTn, TEM) have no place before
    // the first scan of a single picture.
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9)) return false;
    if (size - i < 2) return false;
    const size_t length = size_t{data[i]} << 8 | data[i + 1];
    if (length < 2 || length > size - i) return false;
    const BYTE* segment = data + i + 2;
    const size_t segmentSize = length - 2;
    switch (marker) {
      case 0xC0:  // baseline
      case 0xC1:  // extended sequential
      case 0xC2:  // progressive
        if (haveFrame || segmentSize < 6 || segment[0] != 8 || (segment[5] != 1 && segment[5] != 3)) return false;
        header->height = segment[1] << 8 | segment[2];
        header->width = segment[3] << 8 | segment[4];
        haveFrame = true;
        break;
      case 0xC4:
        header->huffmanTables = true;
        break;
      case 0xE0:
        // AVI1 names the field order of a two-field frame; 0 is a whole picture.
        if (segmentSize >= 5 && std::memcmp(segment, "AVI1", 4) == 0 && segment[4] != 0) return false;
        break;
      case 0xDA:
        header->scanStart = markerStart;
        return haveFrame;
      default:
        // The other frame types: lossless, hierarchical, arithmetic-coded.
        if (marker >= 0xC3 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) return false;
        break;
    }
    i += length;
  }
}

// FFmpeg's pixel format for the planes of a YCbCr JPEG of libjpeg-turbo's
// subsampling, for those whose chroma is smaller than the picture.
AVPixelFormat SubsampledFormat(int subsampling) {
  switch (subsampling) {
    case TJSAMP_420:
      return AV_PIX_FMT_YUVJ420P;
    case TJSAMP_422:
      return AV_PIX_FMT_YUVJ422P;
    case TJSAMP_440:
      return AV_PIX_FMT_YUVJ440P;
    case TJSAMP_411:
      return AV_PIX_FMT_YUVJ411P;
    default:
      return AV_PIX_FMT_NONE;
  }
}

}  // namespace

JpegDecoder::JpegDecoder() : handle_(tjInitDecompress()) {}

JpegDecoder::~JpegDecoder() {
  if (handle_) tjDestroy(handle_);
}

bool JpegDecoder::Decode(const BYTE* data, size_t size, BYTE* bits, int width, int height, int bitCount,
                         size_t stride, bool topDown) {
  if (!handle_ || !data || !bits || width <= 0 || height <= 0 || (bitCount != 24 && bitCount != 32)) return false;
  // The conversion writes a DIB's rows, each padded to four bytes.
  const size_t rowBytes = static_cast<size_t>(width) * static_cast<size_t>(bitCount / 8);
  if (stride != ((rowBytes + 3) & ~size_t{3}) || stride > INT_MAX) return false;
  if (size > ULONG_MAX) return false;
  FrameHeader header;
  if (!ReadFrameHeader(data, size, &header) || header.width != width || header.height != height) return false;
  if (!header.huffmanTables) {
    const std::vector<BYTE>& tables = StandardHuffmanSegment();
    frame_.assign(data, data + header.scanStart);
    frame_.insert(frame_.end(), tables.begin(), tables.end());
    frame_.insert(frame_.end(), data + header.scanStart, data + size);
    data = frame_.data();
    size = frame_.size();
  }
  int headerWidth = 0, headerHeight = 0, subsampling = -1, colourSpace = -1;
  if (tjDecompressHeader3(handle_, data, static_cast<unsigned long>(size), &headerWidth, &headerHeight, &subsampling,
                          &colourSpace) != 0)
    return false;
  const AVPixelFormat planar = colourSpace == TJCS_YCbCr ? SubsampledFormat(subsampling) : AV_PIX_FMT_NONE;
  if (planar != AV_PIX_FMT_NONE) return DecodeSubsampled(data, size, bits, width, height, bitCount, topDown,
                                                          subsampling, planar);
  // A warning is damage in the data: the frame goes to a decoder that
  // conceals it rather than showing what libjpeg made of it.
  const int flags = TJFLAG_STOPONWARNING | (topDown ? 0 : TJFLAG_BOTTOMUP);
  if (tjDecompress2(handle_, data, static_cast<unsigned long>(size), bits, width, static_cast<int>(stride), height,
                    bitCount == 32 ? TJPF_BGRX : TJPF_BGR, flags) != 0)
    return false;
  // The padding after each row is zeroed: the memory may have held another
  // picture, and every byte of a frame is handed on.
  if (stride > rowBytes)
    for (int y = 0; y < height; ++y) std::memset(bits + stride * static_cast<size_t>(y) + rowBytes, 0, stride - rowBytes);
  return true;
}

bool JpegDecoder::DecodeSubsampled(const BYTE* data, size_t size, BYTE* bits, int width, int height, int bitCount,
                                   bool topDown, int subsampling, AVPixelFormat format) {
  std::array<size_t, 3> offsets = {};
  std::array<int, 3> strides = {};
  size_t total = 0;
  for (int c = 0; c < 3; ++c) {
    strides[static_cast<size_t>(c)] = tjPlaneWidth(c, width, subsampling);
    offsets[static_cast<size_t>(c)] = total;
    total += static_cast<size_t>(strides[static_cast<size_t>(c)]) *
             static_cast<size_t>(tjPlaneHeight(c, height, subsampling));
  }
  planes_.resize(total);
  std::array<unsigned char*, 3> planes = {};
  for (size_t c = 0; c < 3; ++c) planes[c] = planes_.data() + offsets[c];
  if (tjDecompressToYUVPlanes(handle_, data, static_cast<unsigned long>(size), planes.data(), width, strides.data(),
                              height, TJFLAG_STOPONWARNING) != 0)
    return false;
  const std::array<const uint8_t*, 4> sources = {planes[0], planes[1], planes[2], nullptr};
  const std::array<int, 4> sourceStrides = {strides[0], strides[1], strides[2], 0};
  return converter_.Convert({sources.data(), sourceStrides.data(), format, width, height}, bits, width, height,
                            bitCount, topDown);
}
