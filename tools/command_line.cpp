/*
 * Reads option values and turns misuse into one printed complaint and an exit code. The int
 * functions hand back what Fail returns, so a command can return their result directly.
 * Arguments::Value and the parsers return false instead, with the complaint already printed and
 * *value left untouched, so their caller must not print a second one.
 */
#include "command_line.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

// Nothing ties this text to enum ExitCode: a code added or changed there has to be edited here
// too.
const char* const kExitCodeHelp =
    "exit codes:\n"
    "  0  done\n"
    "  1  the library or a stream failed while running\n"
    "  2  unknown option, missing or bad value\n"
    "  3  no video input device with that number\n"
    "  4  no such file, or it cannot be read\n"
    "  5  the file is not a media file that plays\n"
    "  6  the codec is not installed or cannot compress the frames\n"
    "  7  more than 32 streams\n"
    "  8  an output file could not be written (disk full or not writable)\n";

int Fail(ExitCode code, const std::string& text) {
  std::fprintf(stderr, "tobrix: %s\n", text.c_str());
  return code;
}

int UnknownOption(const std::string& command, const std::string& word) {
  struct stat file {};
  // Only a word without a leading dash is looked up as a file, so a mistyped option stays an
  // unknown option.
  if (!word.starts_with("-") && stat(word.c_str(), &file) == 0 && S_ISREG(file.st_mode)) return BareFile(command, word);
  return Fail(kExitUsage, command + ": unknown option '" + word + "' (see tobrix " + command + " --help)");
}

int BareFile(const std::string& command, const std::string& path) {
  return Fail(kExitUsage, command + ": name the file " + path + " with an option: --file " + path +
                              " (any media file, through the filter graph) or --avi " + path +
                              " (an AVI file, read frame by frame)");
}

int PrintHelp(const char* text) {
  std::fputs(text, stdout);
  return kExitOk;
}

bool Arguments::Value(const std::string& name, std::string* value) {
  // Next() does not check bounds, so this test must come first. The next word is taken whatever it
  // looks like, even another option.
  if (Done()) {
    Fail(kExitUsage, name + " needs a value");
    return false;
  }
  *value = Next();
  return true;
}

bool Arguments::WantsHelp() const {
  // Looks at all the words, also those already read, and does not move the reading position.
  for (const std::string& word : words_)
    if (word == "--help" || word == "-h") return true;
  return false;
}

bool ParseInteger(const std::string& name, const std::string& text, int64_t low, int64_t high, int64_t* value) {
  char* end = nullptr;
  // strtoll sets errno on overflow but never clears it, so an old ERANGE would refuse a good
  // number.
  errno = 0;
  const long long parsed = std::strtoll(text.c_str(), &end, 10);
  // Empty text needs its own test, since it parses as 0 with *end at the terminator. "12x" stops
  // at the x and is refused.
  if (text.empty() || *end != '\0' || errno == ERANGE || parsed < low || parsed > high) {
    Fail(kExitUsage, name + " takes a whole number from " + std::to_string(low) + " to " + std::to_string(high) +
                         ", not '" + text + "'");
    return false;
  }
  *value = parsed;
  return true;
}

bool ParseSeconds(const std::string& name, const std::string& text, double* value) {
  char* end = nullptr;
  const double parsed = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan"; a NaN would pass both comparisons, so isfinite has to
  // catch it.
  if (text.empty() || *end != '\0' || !std::isfinite(parsed) || parsed <= 0 || parsed > 1e7) {
    Fail(kExitUsage, name + " takes a positive number of seconds, not '" + text + "'");
    return false;
  }
  *value = parsed;
  return true;
}

std::string SafeFileName(const std::string& name) {
  std::string safe;
  for (const char c : name) {
    const bool plain = std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    safe += plain ? c : '_';
  }
  // An empty name becomes "_" and ".." becomes "_..", so the result is never a hidden file or a
  // parent folder.
  if (safe.empty() || safe.front() == '.') safe.insert(0, "_");
  return safe;
}

int RefuseOutputOverInput(const std::string& input, const std::string& output) {
  struct stat in {}, out {};
  // An output that does not exist yet cannot be the input, so a failed stat is no complaint here.
  if (input.empty() || stat(input.c_str(), &in) != 0 || stat(output.c_str(), &out) != 0) return kExitOk;
  // Device and inode together identify a file, so links and other spellings of the path are found
  // too.
  if (in.st_dev != out.st_dev || in.st_ino != out.st_ino) return kExitOk;
  return Fail(kExitUsage, output + " is the input " + input + ": it would be written over");
}

int WritableFolder(const std::string& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  // An existing folder gives no error above, so its write permission is asked for separately.
  if (error || access(folder.c_str(), W_OK) != 0)
    return Fail(kExitWriteFailed, "cannot write into the folder " + folder);
  return kExitOk;
}
