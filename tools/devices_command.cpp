// tobrix devices: every video input device in InitVideo's numbering, with
// the format each delivers when set up as a stream.
#include <host_support.h>
#include <platform/host.h>
#include <tobrix.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "commands.h"
#include "library_session.h"
#include "stream_format.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix devices [--formats]\n"
    "Lists every video input device and virtual camera, numbered as --device\n"
    "and InitVideo number them, with the size, format and rate each delivers\n"
    "and its V4L2 node (devices of the same name differ in it), the common\n"
    "sizes it takes (each at its fastest rate) and the common rates it takes\n"
    "at its current size. --formats lists every format, size and range of\n"
    "frame intervals the device itself offers, as v4l2-ctl --list-formats-ext\n"
    "does. Devices past number 31 are listed but cannot be streams.\n";

// Sizes and rates a device is asked whether it takes: the library tells a
// stream's current format only, and takes a new one or refuses it.
constexpr int kSizes[][2] = {{160, 120},  {176, 144},  {320, 240},   {352, 288},   {640, 360},
                             {640, 480},  {720, 480},  {720, 576},   {800, 600},   {1024, 768},
                             {1280, 720}, {1280, 960}, {1920, 1080}, {2560, 1440}, {3840, 2160}};
constexpr double kRates[] = {60, 50, 30, 30000.0 / 1001, 25, 24, 15, 10, 5, 1};

// Asks the device for the size at `interval` (100-ns units; 0: its fastest
// rate at that size) and reads back what it then delivers.
bool Takes(int iSource, VIDEOINFOHEADER format, int width, int height, REFERENCE_TIME interval, VIDEOINFOHEADER* now) {
  format.bmiHeader.biWidth = width;
  format.bmiHeader.biHeight = height;
  format.bmiHeader.biSizeImage = static_cast<DWORD>(width) * height * std::max<int>(format.bmiHeader.biBitCount, 8) / 8;
  format.AvgTimePerFrame = interval;
  *now = {};
  return SetStreamFormat(iSource, &format) && GetStreamFormat(iSource, now) && now->bmiHeader.biWidth == width &&
         std::abs(now->bmiHeader.biHeight) == height && (interval == 0 || now->AvgTimePerFrame == interval);
}

// The sizes the device takes, each at its fastest rate, and the rates it
// takes at its current size; the current format is restored afterwards.
std::string Offers(int iSource, const VIDEOINFOHEADER& current) {
  const int width = current.bmiHeader.biWidth;
  const int height = std::abs(current.bmiHeader.biHeight);
  VIDEOINFOHEADER now{};
  std::string sizes;
  char text[64];
  for (const auto& size : kSizes) {
    if (!Takes(iSource, current, size[0], size[1], 0, &now)) continue;
    std::snprintf(text, sizeof text, " %dx%d@%g", size[0], size[1], std::round(FormatRate(now, 0) * 100) / 100);
    sizes += text;
  }
  std::string rates;
  for (const double rate : kRates) {
    if (!Takes(iSource, current, width, height, std::llround(1e7 / rate), &now)) continue;
    std::snprintf(text, sizeof text, " %g", rate);
    rates += text;
  }
  VIDEOINFOHEADER restored = current;
  SetStreamFormat(iSource, &restored);
  if (sizes.empty() && rates.empty()) return "";
  return "\n      sizes:" + sizes + "\n      rates at " + std::to_string(width) + "x" + std::to_string(height) + ":" +
         rates + " fps";
}

std::string Interval(DWORD numerator, DWORD denominator) {
  char text[64];
  std::snprintf(text, sizeof text, "%u/%u s (%.3f fps)", numerator, denominator,
                numerator ? static_cast<double>(denominator) / numerator : 0.0);
  return text;
}

// Every format the device offers, grouped by FOURCC, in the order it tells
// them.
std::string FormatList(const std::vector<VideoInputFormat>& formats) {
  std::string text;
  DWORD fourcc = 0;
  for (const VideoInputFormat& format : formats) {
    if (text.empty() || format.fourcc != fourcc) {
      fourcc = format.fourcc;
      text += "\n      '" + host_support::FourccText(fourcc) + "'";
    }
    text += "\n        " + std::to_string(format.width) + "x" + std::to_string(format.height) + "  interval " +
            Interval(format.minNumerator, format.minDenominator);
    if (format.maxNumerator * static_cast<uint64_t>(format.minDenominator) !=
        format.minNumerator * static_cast<uint64_t>(format.maxDenominator))
      text += " to " + Interval(format.maxNumerator, format.maxDenominator);
  }
  return text.empty() ? "\n      (tells no formats)" : text;
}

// The device's node, and with `formats` its own list of formats.
std::string Description(int index, bool formats, std::string* node) {
  std::vector<VideoInputFormat> offered(256);
  char path[256] = "";
  const int count = HostDescribeVideoInputDevice(index, path, sizeof path, offered.data(),
                                                 static_cast<int>(offered.size()));
  *node = path[0] ? path : "virtual camera";
  if (!formats || count < 0) return "";
  offered.resize(std::min<size_t>(count, offered.size()));
  return FormatList(offered);
}

}  // namespace

int RunDevices(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  bool formats = false;
  while (!arguments.Done()) {
    const std::string word = arguments.Next();
    if (word != "--formats") return UnknownOption("devices", word);
    formats = true;
  }
  LibrarySession library;
  if (!library.Started()) return Fail(kExitFailed, "the library did not start");
  char name[256];
  int count = 0;
  for (; GetSourceFilterName(count, name, sizeof name); ++count) {
    VIDEOINFOHEADER format{};
    std::string detail = "cannot be a stream (numbers stop at 31)";
    if (count <= 31)
      detail = InitVideo(count, count) && GetStreamFormat(count, &format) ? DescribeFormat(format)
                                                                          : "does not open as a stream";
    // A source that tells no rate has nothing to be asked about.
    const std::string offers = count <= 31 && format.AvgTimePerFrame > 0 ? Offers(count, format) : "";
    std::string node;
    const std::string list = Description(count, formats, &node);
    std::printf("%2d  %s  (%s)  %s%s%s\n", count, name, detail.c_str(), node.c_str(), offers.c_str(), list.c_str());
  }
  if (count == 0) std::printf("no video input devices\n");
  return kExitOk;
}
