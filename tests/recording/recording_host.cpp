#include "recording_host.h"

#include <tobrix.h>

#include <gtest/gtest.h>

ScriptedChooser::ScriptedChooser() {
  HostSetCompressorChooser(&ScriptedChooser::Choose, this);
}

// Passes null, not the handler that was there before, so an outer chooser is not put back when an
// inner one ends.
ScriptedChooser::~ScriptedChooser() {
  HostSetCompressorChooser(nullptr, nullptr);
}

void ScriptedChooser::Then(DWORD fccHandler, LONG quality, LONG keyRate) {
  script_.push_back(CompressorChoice{fccHandler, quality, keyRate, 0});
}

int ScriptedChooser::Choose(HWND, const char* title, UINT, const BITMAPINFOHEADER*, const CompressorEntry*, int,
                            CompressorChoice* choice, void* context) {
  auto& self = *static_cast<ScriptedChooser*>(context);
  // Cancelled showings and those past the script's end count as turns too.
  const size_t turn = static_cast<size_t>(self.shown_++);
  self.title_ = title;
  // Runs after the count and title are updated, so the callback can read both.
  if (self.onShow) self.onShow();
  if (turn >= self.script_.size() || self.script_[turn].fccHandler == kCancel) return 0;
  *choice = self.script_[turn];
  return 1;
}

MessageBoxRecorder::MessageBoxRecorder() {
  HostSetMessageBoxHandler(&MessageBoxRecorder::Show, this);
}

MessageBoxRecorder::~MessageBoxRecorder() {
  HostSetMessageBoxHandler(nullptr, nullptr);
}

int MessageBoxRecorder::Show(HWND, const char* text, const char* caption, UINT type, void* context) {
  static_cast<MessageBoxRecorder*>(context)->shown.push_back(Shown{text, caption, type});
  return 1;  // IDOK
}

void RecordFrames(int writer, const std::string& path, int width, int height, int fps,
                  const std::vector<std::vector<BYTE>>& frames, DWORD compressor, LONG quality) {
  RecordFramesAt(writer, path, width, height, {fps, 1}, frames, compressor, quality);
}

void RecordFramesAt(int writer, const std::string& path, int width, int height, WriterRate rate,
                    const std::vector<std::vector<BYTE>>& frames, DWORD compressor, LONG quality) {
  ASSERT_EQ(AviCreateRate(writer, const_cast<char*>(path.c_str()), width, height, rate.numerator, rate.denominator),
            1);
  // The inner scope removes the chooser before AviInit runs.
  if (compressor) {
    ScriptedChooser chooser;
    chooser.Then(compressor, quality);
    ASSERT_EQ(AviChooseCompressor(writer), 1);
  }
  ASSERT_EQ(AviInit(writer), 1);
  for (const std::vector<BYTE>& frame : frames)
    ASSERT_EQ(AviAddFrame(writer, const_cast<BYTE*>(frame.data()), frame.size()), 1);
  ASSERT_EQ(AviClose(writer), 1);
}

RecordedStream ReadRecordedStream(const std::string& path) {
  RecordedStream result;
  PAVIFILE file = nullptr;
  PAVISTREAM stream = nullptr;
  if (AVIFileOpenA(&file, path.c_str(), OF_READ, nullptr) == 0 &&
      AVIFileGetStream(file, &stream, streamtypeVIDEO, 0) == 0) {
    LONG size = 0;
    // A null buffer asks only for the format's size. If the stream info fails, this call is
    // skipped and size stays 0, which leaves the format empty.
    result.ok = AVIStreamInfoA(stream, &result.info, sizeof(result.info)) == 0 &&
                AVIStreamReadFormat(stream, 0, nullptr, &size) == 0;
    result.format.resize(static_cast<size_t>(size));
    if (result.ok && size > 0) result.ok = AVIStreamReadFormat(stream, 0, result.format.data(), &size) == 0;
    for (LONG i = 0; i < AVIStreamLength(stream); ++i) result.keys.push_back(AVIStreamIsKeyFrame(stream, i) != 0);
  }
  if (stream) AVIStreamRelease(stream);
  if (file) AVIFileRelease(file);
  return result;
}
