// tobrix devices: every video input device in InitVideo's numbering, with
// the format each delivers when set up as a stream.
#include <tobrix.h>

#include <cstdio>

#include "commands.h"
#include "library_session.h"
#include "stream_format.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix devices\n"
    "Lists every video input device and virtual camera, numbered as --device\n"
    "and InitVideo number them, with the size, format and rate each delivers.\n"
    "Devices past number 31 are listed but cannot be streams.\n";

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
    std::printf("%2d  %s  (%s)\n", count, name, detail.c_str());
  }
  if (count == 0) std::printf("no video input devices\n");
  return kExitOk;
}
