// Runs the built tobrix host as a user would, with the virtual cameras of
// TOBRIX_VIRTUAL_CAMERAS, and collects its exit code and output.
#pragma once

#include <sys/types.h>

#include <string>
#include <thread>
#include <vector>

struct ToolResult {
  int exitCode = -1;  // 128 + the signal when a signal ended it
  std::string out;
  std::string err;
};

struct ToolOptions {
  std::string cameras = "Cam A:320x240@30:YUY2;Cam B:640x480@30:RGB24";
  std::string directory = ".";  // where it runs
  long fileSizeLimit = 0;       // bytes a file may grow to (ulimit -f); 0 for no limit
  bool terminal = false;        // stdout a terminal (read into `out`)
};

// One run of a program with its stdout and stderr in files.
class ToolProcess {
 public:
  ToolProcess(const std::string& program, const std::vector<std::string>& arguments, const ToolOptions& options = {});
  ~ToolProcess();
  void Signal(int number);
  ToolResult Finish();

 private:
  pid_t pid_ = -1;
  std::string outPath_;
  std::string errPath_;
  int terminal_ = -1;  // the pseudo-terminal's master side
  std::string terminalOut_;
  std::thread terminalReader_;
};

// The tobrix host built with the tests.
ToolResult RunTobrix(const std::vector<std::string>& arguments, const ToolOptions& options = {});
std::string TobrixPath();

// The virtual cameras of ToolOptions come after the system's own devices:
// camera k (0 for "Cam A", 1 for "Cam B") as --device takes it.
int SystemDevices();
inline std::string Camera(int k) { return std::to_string(SystemDevices() + k); }
// The file record writes for stream `number` of device or file `name`.
std::string StreamFile(int number, const std::string& name);
inline std::string CameraFile(int k, const std::string& name) { return StreamFile(SystemDevices() + k, name); }

// The lines of a text, without their line ends.
std::vector<std::string> Lines(const std::string& text);
