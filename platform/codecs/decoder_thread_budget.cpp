/*
 * Splits the usable cores evenly among the live shares, whose constructor, Retake and destructor
 * keep two process-wide totals in step under one lock.
 */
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

// Under g_budgetLock, with the decoder that takes it counted among the holders.
int EvenPart([[maybe_unused]] DecoderThreadShare::Threads kind) {
#ifdef __SANITIZE_THREAD__
  if (kind == DecoderThreadShare::Threads::Codec) return 1;
#endif
  const int budget = UsableCores();
  // Adding holders less one rounds up: 8 cores among 3 holders give 10 / 3 = 3 each. The
  // constructor counts itself first, so the divisor is never zero.
  return std::clamp((budget + g_decodersHolding - 1) / g_decodersHolding, 1, kMostForOneDecoder);
}

}  // namespace

DecoderThreadShare::DecoderThreadShare(Threads threads) : kind_(threads) {
  std::lock_guard guard(g_budgetLock);
  ++g_decodersHolding;
  threads_ = EvenPart(kind_);
  g_threadsHeld += threads_;
}

DecoderThreadShare::~DecoderThreadShare() {
  std::lock_guard guard(g_budgetLock);
  // Gives back the stored share, since an even part worked out now could differ from what was
  // added.
  g_threadsHeld -= threads_;
  --g_decodersHolding;
}

int DecoderThreadShare::Retake() {
  std::lock_guard guard(g_budgetLock);
  // The old share must leave the total before threads_ is overwritten; the holder count stays.
  g_threadsHeld -= threads_;
  threads_ = EvenPart(kind_);
  g_threadsHeld += threads_;
  return threads_;
}

bool DecoderHasThreads(const AVCodec* codec) {
  return codec->capabilities & (AV_CODEC_CAP_FRAME_THREADS | AV_CODEC_CAP_SLICE_THREADS);
}

DecoderThreadUse DecoderThreadsInUse() {
  std::lock_guard guard(g_budgetLock);
  return {g_threadsHeld, g_decodersHolding};
}
