// tobrix record: any mix of devices and files recorded at once, one AVI
// file a stream, until the limit or Ctrl-C; every file is completed with
// its index however the recording ends.
#include <platform/vcm.h>
#include <tobrix.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>

#include "commands.h"
#include "compressor_choice.h"
#include "library_session.h"
#include "stream_recorder.h"
#include "stream_source.h"

namespace {

constexpr const char* kHelp =
    "usage: tobrix record STREAM... (--frames N | --seconds S) [OPTIONS]\n"
    "Records every stream into an AVI file of its own in the output folder,\n"
    "named after its stream number and its device or file, at the stream's\n"
    "own rate (29.97 as 30000/1001).\n"
    "streams (up to 32, in any mix):\n"
    "  --device N      video input device N (see tobrix devices)\n"
    "  --url URL       a network stream: rtsp://, http://, https:// (HLS or\n"
    "                  MJPEG), udp:// (MPEG-TS) or srt://; it connects again by\n"
    "                  itself when its connection breaks\n"
    "  --file PATH     any media file, through the filter graph\n"
    "  --avi PATH      an AVI file, read frame by frame\n"
    "options:\n"
    "  --frames N      frames every file is to hold\n"
    "  --seconds S     seconds to record (a file: seconds of its own time)\n"
    "  --codec C       MJPG (default), FFV1, HFYU, FMP4, H264 or DIB (uncompressed)\n"
    "  --quality Q     compressor quality 0..100 (default: the compressor's)\n"
    "  --key K         a key frame every K frames (default: the compressor's)\n"
    "  --out DIR       output folder, made when missing (default: .)\n"
    "  --out FILE.avi  with one stream: the file to write\n"
    "  --overwrite, -y replace files that exist (else they are refused)\n"
    "Files end at their last frame. A device keeps time: frames it missed are\n"
    "written as drop frames, which players show as a repeat of the frame\n"
    "before. A stream that cannot record is named with the reason, and the\n"
    "others record. Ctrl-C ends every recording with complete, indexed files.\n"
    "On a terminal a progress line shows per stream the frames, rate, drop\n"
    "frames written and bytes written; otherwise one summary line.\n";

constexpr double kFastest = 999;

std::atomic<bool> g_stop{false};

void RequestStop(int) { g_stop = true; }

struct RecordOptions {
  std::vector<StreamRequest> streams;
  RecordingLimit limit;
  CompressorWish wish;
  std::string out = ".";
  bool outIsFile = false;  // --out names the one stream's file
  bool overwrite = false;
};

bool NamesAviFile(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".avi";
}

int ReadOptions(Arguments& arguments, RecordOptions* options) {
  if (!CodecFourcc("MJPG", &options->wish.fourcc)) return kExitFailed;
  while (!arguments.Done()) {
    const std::string option = arguments.Next();
    int status = kExitOk;
    if (TakeStreamOption(option, arguments, &options->streams, &status)) {
      if (status != kExitOk) return status;
      continue;
    }
    if (option == "--overwrite" || option == "-y") {
      options->overwrite = true;
      continue;
    }
    std::string value;
    if (option != "--frames" && option != "--seconds" && option != "--codec" && option != "--quality" &&
        option != "--key" && option != "--out")
      return UnknownOption("record", option);
    if (!arguments.Value(option, &value)) return kExitUsage;
    int64_t number = 0;
    if (option == "--frames") {
      if (!ParseInteger(option, value, 1, int64_t{1} << 40, &options->limit.frames)) return kExitUsage;
    } else if (option == "--seconds") {
      if (!ParseSeconds(option, value, &options->limit.seconds)) return kExitUsage;
    } else if (option == "--codec") {
      if (!CodecFourcc(value, &options->wish.fourcc))
        return Fail(kExitNoCodec, "no codec '" + value + "': MJPG, FFV1, HFYU, FMP4, H264 or DIB");
    } else if (option == "--quality") {
      if (!ParseInteger(option, value, 0, 100, &number)) return kExitUsage;
      options->wish.quality = static_cast<long>(number * 100);
    } else if (option == "--key") {
      if (!ParseInteger(option, value, 0, 1 << 20, &number)) return kExitUsage;
      options->wish.key = static_cast<long>(number);
    } else {
      options->out = value;
    }
  }
  if (options->limit.frames == 0 && options->limit.seconds == 0)
    return Fail(kExitUsage, "record needs --frames N or --seconds S");
  options->outIsFile = NamesAviFile(options->out);
  if (options->outIsFile && options->streams.size() > 1)
    return Fail(kExitUsage, "--out " + options->out + " names one file, for one stream; give a folder for " +
                                std::to_string(options->streams.size()) + " streams");
  return kExitOk;
}

std::string Megabytes(uint64_t bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f MB", static_cast<double>(bytes) / 1e6);
  return text;
}

// One stream's figures: frames, rate, dropped and bytes.
std::string Figures(const StreamRecorder& recorder) {
  char text[160];
  std::snprintf(text, sizeof text, "#%d %lld fr %.1f fps %lld dropped %s", recorder.stream().iSource,
                static_cast<long long>(recorder.frames()), recorder.Rate(), static_cast<long long>(recorder.dropped()),
                Megabytes(recorder.BytesWritten()).c_str());
  return text;
}

std::string OutputPath(const RecordOptions& options, const OpenStream& stream) {
  if (options.outIsFile) return options.out;
  const std::string& folder = options.out;
  char number[16];
  std::snprintf(number, sizeof number, "stream%02d-", stream.iSource);
  std::string label = stream.label;
  if (!IsLive(stream.kind)) label = std::filesystem::path(label).stem().string();
  return (std::filesystem::path(folder) / (number + SafeFileName(label) + ".avi")).string();
}

// Plays the streams and waits for every recorder, with a progress line a
// second when stdout is a terminal.
void RunRecorders(std::vector<std::unique_ptr<StreamRecorder>>& recorders, const RecordingLimit& limit,
                  double* seconds) {
  const bool terminal = isatty(STDOUT_FILENO);
  const auto start = std::chrono::steady_clock::now();
  auto nextLine = start + std::chrono::seconds(1);
  for (auto& recorder : recorders)
    if (!recorder->refused()) recorder->Start(limit, &g_stop);
  for (bool running = true; running;) {
    // Each recorder's end wakes the wait; a terminal's line is due each second.
    running = false;
    for (auto& recorder : recorders) {
      if (!recorder->Running()) continue;
      running = !recorder->WaitUntilFinished(terminal ? std::optional(nextLine) : std::nullopt);
      if (running) break;
    }
    const auto now = std::chrono::steady_clock::now();
    *seconds = std::chrono::duration<double>(now - start).count();
    if (!terminal || now < nextLine) continue;
    nextLine += std::chrono::seconds(1);
    std::string line = "\r" + std::to_string(static_cast<int>(*seconds)) + " s:";
    for (auto& recorder : recorders)
      if (!recorder->refused()) line += "  " + Figures(*recorder);
    std::fputs((line + "\033[K").c_str(), stdout);
    std::fflush(stdout);
  }
  if (terminal) std::fputs("\n", stdout);
}

}  // namespace

int RunRecord(Arguments& arguments) {
  if (arguments.WantsHelp()) return PrintHelp(kHelp);
  RecordOptions options;
  if (const int status = ReadOptions(arguments, &options); status != kExitOk) return status;
  std::string folder = options.out;
  if (options.outIsFile) folder = std::filesystem::path(options.out).parent_path().string();
  if (folder.empty()) folder = ".";
  if (const int status = WritableFolder(folder); status != kExitOk) return status;

  // From the first file on, Ctrl-C ends the recording in order, so that no
  // file is left without its index.
  struct sigaction action {};
  action.sa_handler = RequestStop;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  LibrarySession library;
  if (!library.Started()) return Fail(kExitFailed, "the library did not start");
  std::vector<OpenStream> streams;
  if (const int status = SetUpStreams(options.streams, &streams); status != kExitOk) return status;
  // Every output is judged before any is written, so that a refusal leaves
  // the earlier recordings as they were.
  std::error_code error;
  for (size_t i = 0; i < streams.size(); ++i) {
    const std::string path = OutputPath(options, streams[i]);
    if (const int status = RefuseOutputOverInput(options.streams[i].path, path); status != kExitOk) return status;
    if (!options.overwrite && std::filesystem::exists(path, error))
      return Fail(kExitUsage, path + " exists: give --overwrite (or -y) to replace it");
  }
  // A stream that cannot record is named with its reason; the others record.
  int status = kExitOk;
  std::vector<std::unique_ptr<StreamRecorder>> recorders;
  for (const OpenStream& stream : streams) {
    recorders.push_back(std::make_unique<StreamRecorder>(stream, OutputPath(options, stream)));
    const int opened = recorders.back()->Open(options.wish);
    if (status == kExitOk) status = opened;
  }
  if (std::ranges::none_of(recorders, [](const auto& r) { return !r->refused(); })) return status;

  double seconds = 0;
  // Files alone are recorded as fast as they decode: with a device among
  // them the graph keeps real time.
  const bool filesOnly =
      std::ranges::none_of(streams, [](const OpenStream& s) { return IsLive(s.kind); });
  // The recorders that never ran take their empty files with them.
  if (!PlayVideo()) return Fail(kExitFailed, "the streams did not play");
  if (filesOnly) AviSetRate(kFastest);
  RunRecorders(recorders, options.limit, &seconds);
  for (auto& recorder : recorders) {
    if (recorder->refused()) continue;
    const int ended = recorder->Finish();
    if (status == kExitOk) status = ended;
  }
  if (!StopStreams() && status == kExitOk) status = Fail(kExitFailed, "the streams did not stop");

  char took[64];
  std::snprintf(took, sizeof took, "%zu stream%s in %.1f s:", recorders.size(), recorders.size() == 1 ? "" : "s",
                seconds);
  std::string summary = std::string(g_stop ? "stopped by Ctrl-C after recording " : "recorded ") + took;
  for (auto& recorder : recorders) {
    if (recorder->refused())
      summary += "  " + recorder->path() + " (not recorded: " + recorder->failure() + ")";
    else
      summary += "  " + recorder->path() + (recorder->removed() ? " (removed) " : " ") + Figures(*recorder);
  }
  std::printf("%s\n", summary.c_str());
  return status;
}
