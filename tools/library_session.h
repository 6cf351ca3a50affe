// The library started for one command, with its log going to stderr (with
// -v) or nowhere, and the log's word on frames that a file refused.
#pragma once

#include <atomic>
#include <string>

// -v or --verbose anywhere among the words (taken out of them): the
// library's log goes to stderr.
bool TakeVerbose(int* argc, char** argv);
void SetVerbose(bool verbose);

class LibrarySession {
 public:
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
  bool Started() const { return started_; }

 private:
  bool started_ = false;
};

// StopVideo, waiting up to ten seconds for the stop to be done.
bool StopStreams();

// The writer tells of a frame that the file refused (a full disk) only in
// its log, on the thread that added the frame: a recording thread names the
// flag that such a line raises while it adds frames.
void WatchRefusedFrames(std::atomic<bool>* refused);

// Why the library's last calls failed, in words: the first failure note it
// logged since ForgetLibraryFailure, led by the words for the result code
// it names; empty when it logged none.
void ForgetLibraryFailure();
std::string LibraryFailure();
