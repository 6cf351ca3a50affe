// One budget of decoder threads for the whole process, the cores it may run
// on, shared between the decoders open at once, so that 32 streams do not
// each ask libavcodec for every core.
#pragma once

// The share of one open decoder, held while it is open: an even part of the
// budget among the decoders that hold a share when it is taken (this one
// counted), rounded up, at least 1 and at most the 16 that libavcodec takes
// for one decoder. A share taken while fewer decoders were open stays as it
// was until its decoder takes it again (as a decoder does when it starts to
// stream): once every holder has taken its share since the last one came,
// they hold at most the budget plus one thread less than their number (the
// rounding up), or one thread each where they outnumber the budget.
//
// For a codec library's threads, under the thread sanitizer always 1: frame
// and slice threads hand work on through atomics that it cannot see in the
// uninstrumented library, so it checks our own threads with decoders that
// have none. Threads of our own (workers that decode ahead) keep their share
// there too, so that it checks them.
class DecoderThreadShare {
 public:
  enum class Threads { Codec, Own };
  explicit DecoderThreadShare(Threads threads = Threads::Codec);
  ~DecoderThreadShare();
  DecoderThreadShare(const DecoderThreadShare&) = delete;
  DecoderThreadShare& operator=(const DecoderThreadShare&) = delete;

  int threads() const { return threads_; }
  // Takes the even part again among the decoders that hold a share now, and
  // returns it.
  int Retake();

 private:
  Threads kind_;
  int threads_;
};

struct AVCodec;
// Whether a libavcodec decoder has threads to share out at all: one that has
// none (FFmpeg's Motion JPEG decoder) holds no share.
bool DecoderHasThreads(const AVCodec* codec);

// Threads held by open decoders, and how many decoders hold them.
struct DecoderThreadUse {
  int threads;
  int decoders;
};
DecoderThreadUse DecoderThreadsInUse();
