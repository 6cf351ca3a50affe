// The host's choice of the video stream that media files play.
#include "media_demuxer.h"

#include <platform/host.h>

#include <atomic>

namespace {

std::atomic<int> g_chosenVideoStream{-1};

}  // namespace

void HostSetFileVideoStream(int streamIndex) {
  g_chosenVideoStream.store(streamIndex < 0 ? -1 : streamIndex);
}

bool IsPlayedVideoStream(const AVStream& stream) {
  if (stream.codecpar->codec_type != AVMEDIA_TYPE_VIDEO || (stream.disposition & AV_DISPOSITION_ATTACHED_PIC))
    return false;
  const int chosen = g_chosenVideoStream.load();
  return chosen < 0 || stream.index == chosen;
}
