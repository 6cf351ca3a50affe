// tobrix devices: every video input device in InitVideo's numbering, with
// the format each delivers when set up as a stream.
#include <tobrix.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "commands.h"
#include "library_session.h"
#include "stream_format.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix devices\n"
    "Lists every video input device and virtual camera, numbered as --device\n"
    "and InitVideo number them, with the size, format and rate each delivers,\n"
    "the common sizes it takes (each at its fastest rate) and the common rates\n"
    "it takes at its current size. Devices past number 31 are listed but\n"
    "cannot be streams.\n";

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

}  // namespace

int RunDevices(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  if (!arguments.Done()) return UnknownOption("devices", arguments.Next());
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
    std::printf("%2d  %s  (%s)%s\n", count, name, detail.c_str(), offers.c_str());
  }
  if (count == 0) std::printf("no video input devices\n");
  return kExitOk;
}
