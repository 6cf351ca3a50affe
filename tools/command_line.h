// What every command of the tobrix host shares: its exit codes, its one
// line of complaint, and the reading of options and their values.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// Exit codes; `tobrix --help` lists them.
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,          // the library or a stream failed while running
  kExitUsage = 2,           // unknown option, missing or bad value
  kExitNoDevice = 3,        // no video input device with that number
  kExitNoFile = 4,          // no such file, or it cannot be read
  kExitBadFile = 5,         // the file is not a media file that plays
  kExitNoCodec = 6,         // the codec is not installed or refuses the frames
  kExitTooManyStreams = 7,  // more than 32 streams
  kExitWriteFailed = 8,     // an output file could not be written (disk full)
};

// The exit codes as `--help` prints them.
extern const char* const kExitCodeHelp;

// Prints "tobrix: <text>" on stderr and returns the code.
int Fail(ExitCode code, const std::string& text);
// The complaint about a word that command does not know; for the name of
// a file, the options that take one (BareFile).
int UnknownOption(const std::string& command, const std::string& word);
// The complaint about a file given without the option that says how to
// read it.
int BareFile(const std::string& command, const std::string& path);
// Prints a command's help on stdout: done.
int PrintHelp(const char* text);

// The arguments of one command, read front to back.
class Arguments {
 public:
  Arguments(std::vector<std::string> words) : words_(std::move(words)) {}
  bool Done() const { return next_ >= words_.size(); }
  const std::string& Next() { return words_[next_++]; }
  // The value that follows option `name`; false (with the complaint
  // printed) when there is none.
  bool Value(const std::string& name, std::string* value);
  bool WantsHelp() const;

 private:
  std::vector<std::string> words_;
  size_t next_ = 0;
};

// Whole numbers and decimals from option values: false (with the complaint
// printed) for anything that is not one inside [low, high].
bool ParseInteger(const std::string& name, const std::string& text, int64_t low, int64_t high, int64_t* value);
bool ParseSeconds(const std::string& name, const std::string& text, double* value);

// An output file that is the input file (the same file, by any name) would
// be written over while it is read: the complaint (kExitUsage), else kExitOk.
int RefuseOutputOverInput(const std::string& input, const std::string& output);

// Makes the output folder when it is missing: the complaint
// (kExitWriteFailed) when it cannot be written into, else kExitOk.
int WritableFolder(const std::string& folder);

// A file name part made of the name's letters, digits, '.', '-' and '_'
// only, so that a device or file name can never steer an output path.
std::string SafeFileName(const std::string& name);
