#include "codecs/decoder_thread_budget.h"

#include "codecs/usable_cores.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <algorithm>
#include <mutex>

namespace {

constexpr int kMostForOneDecoder = 16;

std::mutex g_budgetLock;
int g_threadsHeld = 0;
int g_decodersHolding = 0;

}  // namespace

DecoderThreadShare::DecoderThreadShare([[maybe_unused]] Threads threads) {
  std::lock_guard guard(g_budgetLock);
  // One decoder alone takes the whole budget; those that open while it
  // decodes get what is left, at least a thread each, so the process never
  // asks for more than the budget and one thread per further decoder.
  threads_ = std::clamp(UsableCores() - g_threadsHeld, 1, kMostForOneDecoder);
#ifdef __SANITIZE_THREAD__
  if (threads == Threads::Codec) threads_ = 1;
#endif
  g_threadsHeld += threads_;
  ++g_decodersHolding;
}

DecoderThreadShare::~DecoderThreadShare() {
  std::lock_guard guard(g_budgetLock);
  g_threadsHeld -= threads_;
  --g_decodersHolding;
}

bool DecoderHasThreads(const AVCodec* codec) {
  return codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS);
}

DecoderThreadUse DecoderThreadsInUse() {
  std::lock_guard guard(g_budgetLock);
  return {g_threadsHeld, g_decodersHolding};
}
