/*
 * Measures what a recording left on disk. TimedFileRound clocks the writer, then takes the size
 * and deletes the file, so each round starts without the last one's output; FilePsnr reads a file
 * back separately and has to run while it still exists.
 */
#include "support/recorded_file.h"

#include <platform/avifile.h>
#include <platform/com_ptr.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace bench {

double FileBytesPerFrame(const std::string& path, int frames) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<double>(size) / frames;
}

Measure TimedFileRound(const std::string& path, int frames, const std::function<bool()>& write) {
  const double start = WallSeconds();
  const bool ok = write();
  // The clock stops here, so neither the size query nor the removal counts as writing time.
  const double seconds = WallSeconds() - start;
  const double bytes = FileBytesPerFrame(path, frames);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  // A writer that reports success but leaves no file, or an empty one, fails here too, since its
  // bytes per frame come out as 0.
  if (!ok || bytes <= 0) return Failed("cannot write " + path);
  Measure measure{seconds, static_cast<double>(frames)};
  measure.figures = {{"file_bytes_per_frame", bytes}};
  return measure;
}

double FilePsnr(const std::string& path, const std::vector<std::vector<uint8_t>>& bottomUp) {
  ComPtr<IAVIFile> file;
  ComPtr<IAVIStream> stream;
  if (AVIFileOpenA(file.put(), path.c_str(), OF_READ, nullptr) != 0 ||
      AVIFileGetStream(file.get(), stream.put(), streamtypeVIDEO, 0) != 0)
    return 0;
  PGETFRAME frames = AVIStreamGetFrameOpen(stream.get(), nullptr);
  if (!frames) return 0;
  const int count = static_cast<int>(bottomUp.size());
  double sum = 0;
  int read = 0;
  for (; read < count && read < AVIStreamLength(stream.get()); ++read) {
    auto* header = static_cast<const BITMAPINFOHEADER*>(AVIStreamGetFrame(frames, read));
    // A picture smaller than its source would be read past its end below; stopping early leaves
    // read short of count, which gives 0.
    if (!header || header->biSizeImage < bottomUp[read].size()) break;
    const uint8_t* bits = reinterpret_cast<const uint8_t*>(header) + header->biSize;
    double squares = 0;
    for (size_t k = 0; k < bottomUp[read].size(); ++k) {
      const double error = double(bits[k]) - bottomUp[read][k];
      squares += error * error;
    }
    // The floor of 1 keeps an identical frame finite: 6220800 equal bytes give about 116 dB, not
    // infinity.
    sum += 10 * std::log10(255.0 * 255.0 * double(bottomUp[read].size()) / std::max(squares, 1.0));
  }
  AVIStreamGetFrameClose(frames);
  return read == count ? sum / count : 0;
}

}  // namespace bench
