/*
 * Runs a program in a child process and collects its exit code, stdout and stderr. The constructor
 * forks; the child points its output at temporary files, or stdout at a pseudo-terminal, sets its
 * environment and executes the program. Finish waits for the child and then reads what it wrote,
 * while the destructor kills a child not yet waited for and removes the files. They share pid_,
 * which is positive while a child is still to be reaped.
 */
#include "tool_process.h"

#include <fcntl.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

namespace {

std::string ReadWhole(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

std::string TempFile(const char* role) {
  std::string pattern = std::string("/tmp/tobrix-tool-") + role + "-XXXXXX";
  const int descriptor = mkstemp(pattern.data());
  if (descriptor >= 0) close(descriptor);
  return pattern;
}

}  // namespace

ToolProcess::ToolProcess(const std::string& program, const std::vector<std::string>& arguments,
                         const ToolOptions& options)
    : outPath_(TempFile("out")), errPath_(TempFile("err")) {
  int terminalSlave = -1;
  if (options.terminal && openpty(&terminal_, &terminalSlave, nullptr, nullptr, nullptr) != 0) terminal_ = -1;
  pid_ = fork();
  if (pid_ != 0) {
    // The parent must drop its copy of the slave side: while that is open, the read on the master
    // does not fail after the child exits, and joining the reader would hang.
    if (terminalSlave >= 0) close(terminalSlave);
    // Read as it comes, so that the child never blocks on a full terminal;
    // the read fails once the child has gone.
    if (terminal_ >= 0)
      terminalReader_ = std::thread([this] {
        char buffer[4096];
        for (ssize_t got; (got = read(terminal_, buffer, sizeof buffer)) > 0;) terminalOut_.append(buffer, got);
      });
    return;
  }
  const int out = terminalSlave >= 0 ? terminalSlave : open(outPath_.c_str(), O_WRONLY | O_TRUNC);
  const int err = open(errPath_.c_str(), O_WRONLY | O_TRUNC);
  if (out < 0 || err < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(err, STDERR_FILENO) < 0 ||
      chdir(options.directory.c_str()) != 0)
    _exit(126);
  const int input = open("/dev/null", O_RDONLY);
  if (input >= 0) dup2(input, STDIN_FILENO);
  setenv("TOBRIX_VIRTUAL_CAMERAS", options.cameras.c_str(), 1);
  unsetenv("TOBRIX_DBG");
  // Read by a ThreadSanitizer build only.
  const char* sanitizer = getenv("TSAN_OPTIONS");
  const std::string tsan = std::string(sanitizer ? sanitizer : "") + " suppressions=" TOBRIX_TOOL_TSAN_SUPPRESSIONS;
  setenv("TSAN_OPTIONS", tsan.c_str(), 1);
  if (options.fileSizeLimit > 0) {
    const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit), static_cast<rlim_t>(options.fileSizeLimit)};
    setrlimit(RLIMIT_FSIZE, &limit);
    // As under `ulimit -f`: a write past the limit sends the signal that
    // ends a process by default.
    signal(SIGXFSZ, SIG_DFL);
  }
  std::vector<char*> words{const_cast<char*>(program.c_str())};
  for (const std::string& argument : arguments) words.push_back(const_cast<char*>(argument.c_str()));
  words.push_back(nullptr);
  execv(program.c_str(), words.data());
  _exit(127);
}

ToolProcess::~ToolProcess() {
  // The reader ends once the child is gone, so the kill comes before the join; the terminal is
  // closed after it because the thread reads from it.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (terminalReader_.joinable()) terminalReader_.join();
  if (terminal_ >= 0) close(terminal_);
  unlink(outPath_.c_str());
  unlink(errPath_.c_str());
}

void ToolProcess::Signal(int number) {
  if (pid_ > 0) kill(pid_, number);
}

ToolResult ToolProcess::Finish() {
  ToolResult result;
  int status = 0;
  if (pid_ > 0 && waitpid(pid_, &status, 0) == pid_)
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // The child is reaped and its number may be reused, so Signal and the destructor must no longer
  // use it.
  pid_ = -1;
  // The thread fills terminalOut_ without a lock, so it has to end before the text is read.
  if (terminalReader_.joinable()) terminalReader_.join();
  result.out = terminal_ >= 0 ? terminalOut_ : ReadWhole(outPath_);
  result.err = ReadWhole(errPath_);
  return result;
}

std::string TobrixPath() { return TOBRIX_TOOL_PATH; }

ToolResult RunTobrix(const std::vector<std::string>& arguments, const ToolOptions& options) {
  // The temporary lives until the statement ends, so Finish has read the files before the
  // destructor removes them.
  return ToolProcess(TobrixPath(), arguments, options).Finish();
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream stream(text);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  return lines;
}

int SystemDevices() {
  static const int count = [] {
    ToolOptions options;
    options.cameras = "";
    // A device's line starts with its number and two spaces; the lines
    // under it are indented.
    int devices = 0;
    for (const std::string& line : Lines(RunTobrix({"devices"}, options).out)) {
      // A line such as " 3  Cam" has digits at 1 and end at 2 and counts; one indented by six
      // blanks has digits at 6 and does not.
      const size_t digits = line.find_first_not_of(' ');
      const size_t end = line.find_first_not_of("0123456789", digits);
      devices += digits <= 1 && end != digits && end != std::string::npos && line.compare(end, 2, "  ") == 0;
    }
    return devices;
  }();
  return count;
}

std::string StreamFile(int number, const std::string& name) {
  // Number 3 and the name "Cam A" give "stream03-Cam A.avi".
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "stream%02d-", number);
  return prefix + name + ".avi";
}
