// How many 1920x1080 cameras at 30 frames a second record to Motion JPEG in
// real time, for 20 seconds each try, raising the count until a frame is
// dropped:
//  - through the library: N virtual cameras, each taken with GetImage on a
//    thread of its own and written with AviAddFrame (AviCreate, a chosen
//    MJPG compressor, AviInit);
//  - through `tobrix record` with N virtual cameras;
//  - against N `ffmpeg -re` processes, each encoding a 1080p30 test source
//    to MJPEG with -q:v 6 on the same cores; a process that ends more than a
//    second after its 20 seconds of input has fallen behind real time.
// Our quality is the one whose PSNR matches -q:v 6 on the camera-like
// frames of vcm_mjpeg_bench. Prints the largest N with no dropped frame for
// each, and the threads each side ran.
//
// usage: camera_count_bench [--seconds=S] [--quality=LQ]
#include <tobrix.h>

#include <platform/host.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr int kWidth = 1920, kHeight = 1080, kFps = 30;
constexpr REFERENCE_TIME kFrameTime = 333333;
constexpr DWORD kMJPG = mmioFOURCC('M', 'J', 'P', 'G');
constexpr int kMostStreams = 32;  // the library's streams

double g_seconds = 20;
LONG g_quality = 7000;  // PSNR of ffmpeg -q:v 6 on the noisy frames of vcm_mjpeg_bench

using Clock = std::chrono::steady_clock;

std::filesystem::path Folder() {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tobrix-camera-count";
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
  std::filesystem::create_directories(folder, ignored);
  return folder;
}

int ThreadsNow() {
  int threads = 0;
  if (DIR* tasks = opendir("/proc/self/task")) {
    while (const dirent* entry = readdir(tasks)) threads += entry->d_name[0] != '.';
    closedir(tasks);
  }
  return threads;
}

int ChooseMjpg(HWND, const char*, UINT, const BITMAPINFOHEADER*, const CompressorEntry*, int, CompressorChoice* choice,
               void*) {
  *choice = CompressorChoice{kMJPG, g_quality, 1, 0};
  return 1;
}

struct Outcome {
  bool realTime = false;
  std::string detail;
};

// N virtual cameras recorded through the library on N host threads.
Outcome RecordThroughLibrary(int cameras) {
  const std::filesystem::path folder = Folder();
  Outcome outcome;
  if (!InitTOBRIX(nullptr, nullptr)) return {false, "InitTOBRIX failed"};
  HostSetCompressorChooser(&ChooseMjpg, nullptr);
  const VirtualCameraMode mode{kWidth, kHeight, kFrameTime};
  // The first call that failed, for a try that does not start.
  std::string failed;
  auto step = [&](bool done, const std::string& call) {
    if (!done && failed.empty()) failed = call;
    return done;
  };
  bool ok = true;
  for (int i = 0; ok && i < cameras; ++i) {
    const std::string name = "Count Camera " + std::to_string(i);
    std::string path = (folder / ("camera" + std::to_string(i) + ".avi")).string();
    const std::string index = "(" + std::to_string(i) + ")";
    ok = step(HostAddVirtualCamera(name.c_str(), VIRTUAL_CAMERA_RGB24, &mode, 1), "HostAddVirtualCamera" + index) &&
         step(InitVideo(i, i), "InitVideo" + index) &&
         step(AviCreate(i, path.data(), kWidth, kHeight, kFps) == 1, "AviCreate" + index) &&
         step(AviChooseCompressor(i) == 1, "AviChooseCompressor" + index) && step(AviInit(i) == 1, "AviInit" + index);
  }
  ok = ok && step(PlayVideo() == 1, "PlayVideo");
  std::atomic<int64_t> dropped{0}, recorded{0};
  int threads = 0;
  if (ok) {
    const size_t frameBytes = static_cast<size_t>(kWidth) * 3 * kHeight;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_seconds));
    std::vector<std::thread> hosts;
    for (int i = 0; i < cameras; ++i)
      hosts.emplace_back([&, i] {
        int64_t last = -1;
        // A waiting GetImage returns each new frame as it is delivered.
        while (Clock::now() < deadline) {
          const FrameData* frame = GetImage(i, 1);
          if (!frame) break;
          if (!frame->pImage || frame->frameNumber == last) continue;
          if (last >= 0 && frame->frameNumber > last + 1) dropped += frame->frameNumber - last - 1;
          last = frame->frameNumber;
          if (AviAddFrame(i, frame->pImage, frameBytes) == 1) ++recorded;
        }
      });
    std::this_thread::sleep_for(std::chrono::duration<double>(g_seconds / 2));
    threads = ThreadsNow();
    for (std::thread& host : hosts) host.join();
    StopVideoAndWait(-1);
  }
  for (int i = 0; i < cameras; ++i) AviClose(i);
  CloseTOBRIX();
  HostRemoveVirtualCameras();
  HostSetCompressorChooser(nullptr, nullptr);
  if (!ok) return {false, "the cameras or writers did not start: " + failed + " failed"};
  // Every camera's frames, but for the first and last moments of the run.
  const int64_t expected = static_cast<int64_t>(cameras * kFps * g_seconds);
  outcome.realTime = dropped == 0 && recorded >= expected - 2 * cameras;
  outcome.detail = std::to_string(recorded.load()) + " of ~" + std::to_string(expected) + " frames, " +
                   std::to_string(dropped.load()) + " dropped, " + std::to_string(threads) + " threads in the process";
  return outcome;
}

// Runs a command, its output captured; its exit status.
int RunCommand(const std::string& command, std::string* output) {
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return -1;
  char buffer[4096];
  size_t read;
  while ((read = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output->append(buffer, read);
  return pclose(pipe);
}

// N virtual cameras recorded by the tool; its summary names the dropped
// frames of each stream.
Outcome RecordThroughTool(int cameras) {
  const std::filesystem::path folder = Folder();
  std::string list, devices;
  for (int i = 0; i < cameras; ++i) {
    list += (i ? ";" : "") + std::string("Tool Camera ") + std::to_string(i) + ":1920x1080@30";
    devices += " --device " + std::to_string(i);
  }
  std::string output;
  const std::string command = "TOBRIX_VIRTUAL_CAMERAS='" + list + "' " TOBRIX_TOOL + std::string(" record") + devices +
                              " --seconds " + std::to_string(g_seconds) + " --quality " +
                              std::to_string(g_quality / 100) + " --out '" + folder.string() + "' 2>&1";
  const int status = RunCommand(command, &output);
  while (!output.empty() && output.back() == '\n') output.pop_back();
  Outcome outcome;
  outcome.realTime = status == 0 && output.find(" dropped") != std::string::npos;
  // Every stream's count of dropped frames must be 0.
  for (size_t at = output.find(" dropped"); at != std::string::npos; at = output.find(" dropped", at + 1)) {
    const size_t number = output.rfind(' ', at - 1);
    if (output.substr(number + 1, at - number - 1) != "0") outcome.realTime = false;
  }
  outcome.detail = output.size() > 300 ? output.substr(0, 300) + "..." : output;
  return outcome;
}

// N ffmpeg processes at once, each encoding g_seconds of a live-rate test
// source; all must end within a second of their input.
Outcome RecordWithFfmpeg(int processes) {
  const std::filesystem::path folder = Folder();
  const auto start = Clock::now();
  std::vector<pid_t> children;
  for (int i = 0; i < processes; ++i) {
    const std::string out = (folder / ("ffmpeg" + std::to_string(i) + ".avi")).string();
    const std::string command = "exec ffmpeg -v error -nostdin -y -re -f lavfi -i testsrc2=size=1920x1080:rate=30 -t " +
                                std::to_string(g_seconds) + " -c:v mjpeg -q:v 6 '" + out + "'";
    const pid_t child = fork();
    if (child == 0) {
      execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    if (child > 0) children.push_back(child);
  }
  double latest = 0;
  bool ok = static_cast<int>(children.size()) == processes;
  for (pid_t child : children) {
    int status = 0;
    ok = waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 && ok;
    latest = std::max(latest, std::chrono::duration<double>(Clock::now() - start).count());
  }
  Outcome outcome;
  outcome.realTime = ok && latest <= g_seconds + 1;
  char detail[160];
  std::snprintf(detail, sizeof detail, "the last process ended after %.2f s for %.0f s of input (threads: ffmpeg's own)",
                latest, g_seconds);
  outcome.detail = detail;
  return outcome;
}

// The largest count in 1..most that keeps real time: doubling, then
// halving the gap.
int LargestRealTime(const char* side, int most, const std::function<Outcome(int)>& attempt) {
  auto tryCount = [&](int n) {
    const Outcome outcome = attempt(n);
    std::printf("  %-22s N=%-3d %s: %s\n", side, n, outcome.realTime ? "real time" : "FELL BEHIND", outcome.detail.c_str());
    std::fflush(stdout);
    return outcome.realTime;
  };
  int good = 0, bad = most + 1;
  for (int n = 4; n <= most; n = std::min(n * 2, most)) {
    if (!tryCount(n)) {
      bad = n;
      break;
    }
    good = n;
    if (n == most) break;
  }
  if (good == 0 && bad > 1) {
    bad = std::min(bad, 4);
    if (tryCount(1)) good = 1; else bad = 1;
  }
  while (bad - good > 1) {
    const int middle = (good + bad) / 2;
    (tryCount(middle) ? good : bad) = middle;
  }
  return good;
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument.rfind("--seconds=", 0) == 0) {
      g_seconds = std::atof(argument.c_str() + 10);
    } else if (argument.rfind("--quality=", 0) == 0) {
      g_quality = std::atoi(argument.c_str() + 10);
    } else {
      std::fprintf(stderr, "usage: camera_count_bench [--seconds=S] [--quality=LQ]\n");
      return 2;
    }
  }
  std::printf("1920x1080 at 30 fps to MJPEG for %.0f s a try, %u cores; ours at lQ %d, ffmpeg -q:v 6\n", g_seconds,
              std::thread::hardware_concurrency(), static_cast<int>(g_quality));
  std::fflush(stdout);
  const int library = LargestRealTime("library (AviAddFrame)", kMostStreams, RecordThroughLibrary);
  const int tool = LargestRealTime("tobrix record", kMostStreams, RecordThroughTool);
  const int ffmpeg = LargestRealTime("ffmpeg -re processes", 4 * kMostStreams, RecordWithFfmpeg);
  std::printf("\nlargest N with no dropped frame: library %d%s, tobrix record %d%s, ffmpeg %d\n", library,
              library == kMostStreams ? " (all the library's streams)" : "", tool,
              tool == kMostStreams ? " (all the library's streams)" : "", ffmpeg);
  return 0;
}
