// What a recording test needs of a host: a compressor chooser that gives
// scripted answers, a message box that records what it showed, and files
// recorded through the exported calls.
#pragma once

#include <platform/host.h>
#include <platform/vcm.h>

#include <functional>
#include <string>
#include <vector>

// Answers the compressor dialog from a script, one answer per showing; an
// exhausted script cancels. Installed while the object lives.
class ScriptedChooser {
 public:
  static constexpr DWORD kCancel = 0;

  ScriptedChooser();
  ~ScriptedChooser();
  ScriptedChooser(const ScriptedChooser&) = delete;
  ScriptedChooser& operator=(const ScriptedChooser&) = delete;

  // The handler to pick (kCancel to cancel), with its quality and key rate.
  void Then(DWORD fccHandler, LONG quality = -1, LONG keyRate = -1);
  int Shown() const { return shown_; }
  const std::string& Title() const { return title_; }
  // Runs at every showing, before the answer is given.
  std::function<void()> onShow;

 private:
  static int Choose(HWND owner, const char* title, UINT flags, const BITMAPINFOHEADER* input,
                    const CompressorEntry* entries, int count, CompressorChoice* choice, void* context);
  std::vector<CompressorChoice> script_;
  int shown_ = 0;
  std::string title_;
};

// Records the message boxes shown while the object lives and answers IDOK.
class MessageBoxRecorder {
 public:
  struct Shown {
    std::string text;
    std::string caption;
    UINT type;
  };
  MessageBoxRecorder();
  ~MessageBoxRecorder();
  MessageBoxRecorder(const MessageBoxRecorder&) = delete;
  MessageBoxRecorder& operator=(const MessageBoxRecorder&) = delete;
  std::vector<Shown> shown;

 private:
  static int Show(HWND owner, const char* text, const char* caption, UINT type, void* context);
};

// Records `frames` through writer number `writer`: AviCreate (with its
// size), AviInit, one AviAddFrame per frame and AviClose, asserting each.
// With compressor set, AviChooseCompressor picks it first (through a
// chooser installed for that call).
void RecordFrames(int writer, const std::string& path, int width, int height, int fps,
                  const std::vector<std::vector<BYTE>>& frames, DWORD compressor = 0, LONG quality = -1);
// The same at a rate of numerator / denominator frames a second.
struct WriterRate {
  int numerator;
  int denominator;
};
void RecordFramesAt(int writer, const std::string& path, int width, int height, WriterRate rate,
                    const std::vector<std::vector<BYTE>>& frames, DWORD compressor = 0, LONG quality = -1);

// The video stream header and format block of a recorded file, through the
// AVIFile reader; ok false when the file or stream did not open.
struct RecordedStream {
  bool ok = false;
  AVISTREAMINFOA info{};
  std::vector<BYTE> format;
  std::vector<bool> keys;
};
RecordedStream ReadRecordedStream(const std::string& path);
