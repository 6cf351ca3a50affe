// TOBRIX: uncompressed video frames from up to 32 numbered streams, and AVI
// recording into up to 32 files.
#pragma once

#include <platform/dshow.h>
#include <platform/vfw.h>
#include <tobrix_frame.h>

#include <cstddef>
#include <cstdint>

#if defined(TOBRIX_BUILDING_LIBRARY)
#define TOBRIX_API __attribute__((visibility("default")))
#else
#define TOBRIX_API
#endif

// Lifecycle. CloseTOBRIX waits for a stop in progress, then ends every
// stream and the graph; an InitTOBRIX after it starts the library again as
// the first time, with no stream set up.
TOBRIX_API int InitTOBRIX(HINSTANCE hInstance, HWND hWndOwner);
TOBRIX_API void CloseTOBRIX();
TOBRIX_API unsigned int GetTOBRIXVersion();

// Streams. Call order: InitVideo (or InitVideo2) per stream, then PlayVideo
// for all streams together, GetImage as often as wanted, StopVideo (waiting
// for its flag) before streams are set up again. Stream indexes are 0..31;
// each call returns 1 on success, 0 on failure (reasons go to dbg), and
// fails before InitTOBRIX and after CloseTOBRIX.
//
// Sets up video input device number iSource (see GetSourceFilterName) as
// stream iSource; userValue comes back in every FrameData of the stream.
// Refused while the stream plays.
TOBRIX_API int InitVideo(int iSource, int userValue);
// Sets up the media file at the zero-terminated UTF-16 path as stream
// iSource. Its frames are numbered from 0 and the producer waits for the
// host to take each frame; positions of the graph count frames from now on.
// Refused while the stream plays.
TOBRIX_API int InitVideo(int iSource, unsigned short const* path, int userValue);
// Gives every stream set up a fresh, empty frame buffer and runs the graph;
// 0 (logged) when no stream is set up, and the graph is not run. On failure
// the graph is stopped and every stream counts as stopped (unless the graph
// does not stop, as for StopVideo).
TOBRIX_API int PlayVideo();
// Stops every stream: returns 1 at once; *done (may be null) is 0 while the
// stop runs on its own thread and turns 1 once the graph has stopped and
// every frame buffer and AVI input is gone. *done must stay valid until
// then. It turns -1 when the graph does not stop: the streams then still
// play and count as playing, and a later StopVideo tries again. Frames
// taken before the stop are invalid after it.
TOBRIX_API int StopVideo(int* done);
// StopVideo, waiting for the stop: 1 once every stream is stopped (at once
// when none plays), 0 when the graph does not stop or the stop has not
// ended within timeoutMs (a negative limit waits as long as it takes); a
// stop that outlives the limit goes on by itself.
TOBRIX_API int StopVideoAndWait(int timeoutMs);
// Rebuilds the empty filter graph: every stream's chain is gone, and every
// stream but the AVI-file streams stops (its frames taken before are
// invalid after it) and counts as stopped, so it can be set up again at
// once. The stream records stay: set the streams up again before playing.
TOBRIX_API void ResetGraph();
// The stream's length in frames: a media file's, 0 on failure and for a
// device stream.
TOBRIX_API int AviGetDuration(int iSource, __int64* duration);
// Logs every filter of the graph through dbg: 0 without a graph.
TOBRIX_API int DumpGraphInfo();
// Logs the graph's seeking capabilities through dbg.
TOBRIX_API void DumpSeekingCaps();

// AVI-file streams and position. InitVideo2 opens the first video stream of
// the AVI file at `path` as stream iSource, outside the filter graph (closing
// any AVI file the stream had, even when this one fails); PlayVideo then
// opens its frame reader, and each GetImage on it decodes the frame at the
// stream's counter into a 24-bit bottom-up RGB picture and advances the
// counter, which stops at the stream's length: frames come at the pace the
// host calls, `wait` plays no part. A frame that does not decode is skipped
// with a log line naming its position, and the next one that does is
// returned; null at the end of the stream, the counter staying there. The
// record's pFormat, like GetStreamFormat for such a stream, describes that
// picture (biSizeImage counts unpadded rows; the frame time is 0 when the
// file gives no rate). StopVideo closes the file, so the stream is opened
// again before the next PlayVideo. Refused while the stream plays.
TOBRIX_API int InitVideo2(int iSource, char const* path, int userValue);
// The graph's current position, in the time format given (null: the one in
// effect, frames once a media file is set up). 0 and -1 in *position when
// it cannot be read; 0 for a null pointer.
TOBRIX_API int AviGetPosition(__int64* position, GUID const* timeFormat);
// Moves every stream to *position: an AVI-file stream's next frame is read
// from there, a graph stream's buffer is emptied and its next frame is
// numbered *position. A time format given stays in effect for later calls.
// The graph runs again afterwards, unless only AVI-file streams are in use.
TOBRIX_API int AviSetPosition(__int64* position, GUID const* timeFormat);
// The graph's playback rate (1.0 is real time); AVI-file streams go at the
// host's pace whatever the rate.
TOBRIX_API int AviSetRate(double rate);

// Stream format. GetStreamFormat fills *format with the stream's picture
// format (a DV camcorder stream: only width and height); SetStreamFormat
// makes a device stream deliver the format (a DV stream: the display size
// nearest below biWidth among 720, 360, 180 and 88). A media file's format
// cannot be set. Call SetStreamFormat on a stopped stream.
TOBRIX_API int GetStreamFormat(int iSource, VIDEOINFOHEADER* format);
TOBRIX_API int SetStreamFormat(int iSource, VIDEOINFOHEADER* format);

// Property dialogs of a stream's source and of its video output, through
// the host's property frame presenter (platform/host.h); they return 1
// when the source has pages, once the user has closed the frame.
TOBRIX_API int ShowSourceDialog(int iSource);
TOBRIX_API int ShowStreamDialog(int iSource);

// Frames. GetImage returns the newest frame of a stream, or null; with wait
// nonzero it blocks until a frame arrives (graph streams). The record and
// its picture belong to the library and stay valid until the next GetImage
// on that stream, its repositioning or its stop (StopVideo, ResetGraph,
// CloseTOBRIX); a PlayVideo again does not end them.
TOBRIX_API FrameData* GetImage(int iSource, int wait);
// Waits up to timeoutMs for a graph stream to have a frame to take, and
// takes none: 1 when GetImage would return one, 0 when the time ran out,
// -1 when none will come (the stream has ended, it is repositioned or
// stopped meanwhile, or it has no frame buffer). An AVI-file stream reads
// its frames in GetImage and always gives 1.
TOBRIX_API int WaitForImage(int iSource, int timeoutMs);
// The number the stream's next frame gets, or -1 for an index outside 0..31.
TOBRIX_API int64_t GetFrame(int iSource);

// Stream state: what a stream is doing, which tells a host why GetImage
// returns null. A graph stream that has ended, lost its device or failed
// still hands out the frames delivered before; then GetImage returns null
// at once, even when it is asked to wait.
inline constexpr int STREAM_STATE_STOPPED = 0;      // not set up, not played yet, or stopped
inline constexpr int STREAM_STATE_PLAYING = 1;      // frames come
inline constexpr int STREAM_STATE_ENDED = 2;        // a file's last frame has come
inline constexpr int STREAM_STATE_DEVICE_LOST = 3;  // the device went away
inline constexpr int STREAM_STATE_FAILED = 4;       // the stream stopped on an error
// Fills *state with the stream's STREAM_STATE_* and *result with S_OK, or
// for a failure with its HRESULT (a lost device: the platform's
// HRESULT_DEVICE_NOT_CONNECTED). 0 for an index outside 0..31 or a null
// pointer.
TOBRIX_API int GetStreamState(int iSource, int* state, HRESULT* result);

// Video input devices, numbered by their position in the platform's device
// list (V4L2 devices, then virtual cameras), counted afresh on every call;
// they need no InitTOBRIX, only COM on the calling thread: InitTOBRIX's
// thread has it, any other thread calls the platform's CoInitialize first
// (without it they log "Failed to create SystemDeviceEnum" and find nothing).
// GetSourceFilterName copies device index's name
// into `length` bytes (cut to length - 1, zero-filled to the end): 1 on
// success, 0 when there is no such device.
TOBRIX_API int GetSourceFilterName(int index, char* name, int length);
// Fills `count` slots of `size` bytes, back to back, with the names of
// devices 0, 1, ... (each cut and zero-filled as above); returns how many
// slots were written. Slots past the last device are left alone.
TOBRIX_API int GetSourceFilterNames(char* names, int count, int size);
// Writes the numbered device list (at most 32 devices) through dbg.
TOBRIX_API void DumpSourceFilters();

// Diagnostics: a four-character code as four characters, and a one-line
// summary of a bitmap header, both through dbg.
TOBRIX_API void DumpFCC(unsigned long fcc);
TOBRIX_API void DumpBIH(BITMAPINFOHEADER* header);

// Time conversions between frames per second and frame durations in 100-ns
// units.
TOBRIX_API int64_t FPS2RefTime(float fps);
TOBRIX_API double RefTime2FPS(int64_t t);

// Bitmap headers for uncompressed frames. UpdateBMIHeader keeps a value
// given as -1 (0xFFFFFFFF for the compression).
TOBRIX_API void SetupBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                               unsigned long compression);
TOBRIX_API void UpdateBMIHeader(BITMAPINFOHEADER* header, int width, int height, int bitsPerPixel,
                                unsigned long compression);

// AVI recording into up to 32 files, one writer per number 0..31. Order:
// AviCreate, optionally AviChooseCompressor, AviInit, AviAddFrame per frame,
// AviClose. Frames are 24-bit bottom-up RGB (blue, green, red) rows, each
// padded to a multiple of 4 bytes. Calls on one writer must not overlap; a
// negative number in AviInit and AviClose means all writers. Each returns 1
// on success, 0 on failure (reasons go to dbg).
//
// Creates (replacing any existing file) the writer's file for frames of the
// size of the stream with the same number.
TOBRIX_API int AviCreate(int writer, char* path, int framesPerSecond);
// The same for frames of the given size.
TOBRIX_API int AviCreate(int writer, char* path, int width, int height, int framesPerSecond);
// The same at rateNumerator / rateDenominator frames a second, such as
// 30000 / 1001 for NTSC video's 29.97.
TOBRIX_API int AviCreateRate(int writer, char* path, int width, int height, int rateNumerator, int rateDenominator);
// Lets the user pick the writer's compressor (or uncompressed) through the
// host's compressor chooser; after AviCreate, before AviInit. 0 when
// cancelled. A negative number chooses for writer 0 only.
TOBRIX_API int AviChooseCompressor(int writer);
// Creates the video stream and starts the chosen compressor. After AviClose
// the compressor is gone: choose again before the next AviInit, or the call
// fails. When it fails the file gets no stream: choose again and call it
// again, or AviClose, which then removes the file.
TOBRIX_API int AviInit(int writer);
// Writes one frame of the size given at AviCreate, compressed if a
// compressor was chosen. 0 when the frame was not stored (the next frame
// then takes its place).
TOBRIX_API int AviAddFrame(int writer, unsigned char* pixels);
// The same with the size of the caller's buffer: a buffer smaller than a
// frame is refused, never read past.
TOBRIX_API int AviAddFrame(int writer, unsigned char* pixels, size_t bufferSize);
// Writes `count` drop frames: empty frames in place of frames that never
// came (a live source that missed them), so that every later frame keeps
// its time; players show the frame before them again.
TOBRIX_API int AviAddDropFrames(int writer, int count);
// Ends compression and completes the file; 0 only for a number of 32 or more.
TOBRIX_API int AviClose(int writer);
// Reserved: they check their arguments and return 0 without doing anything.
TOBRIX_API int AviSaveCodecData(char* data, int writer);
TOBRIX_API int AviLoadCodecData(char* data, int writer);
TOBRIX_API int AviSetCodecData(COMPVARS* settings, int writer);
TOBRIX_API int AviGetCodecData(COMPVARS* settings, int writer);

// Playing an AVI file to a handler. Derive from VideoHandler, implement
// OnFrame, and give an AviPlayer a pointer to the handler: Play sets the file
// up as stream 0 (rebuilding the filter graph, which stops the device and
// media-file streams, even one on stream 0: they are set up again
// afterwards), calls OnStart with the stream's format and starts a
// grab thread that hands every frame to OnFrame, as fast as OnFrame returns.
// Frames that do not decode are skipped. At the end of the file the thread
// waits for Stop; it then stops every stream with StopVideo, and IsFinished
// turns nonzero once that stop is complete.
class TOBRIX_API VideoHandler {
 public:
  VideoHandler();
  VideoHandler(VideoHandler const& other);
  VideoHandler& operator=(VideoHandler const& other);
  virtual ~VideoHandler();
  // Called on the grab thread for every frame; the record and its pixels
  // belong to the library and are valid only during the call, whatever the
  // host calls meanwhile (PlayVideo, StopVideo, CloseTOBRIX).
  virtual void OnFrame(FrameData* frame) = 0;
  // Called by Play on the host's thread before the first frame; the format
  // is valid only during the call.
  virtual void OnStart(VIDEOINFOHEADER* format);
  // Never called by the library.
  virtual void OnStop();
  virtual void OnExit();
};

class TOBRIX_API AviPlayer {
 public:
  // The handler is not owned and may be null (frames are then dropped).
  explicit AviPlayer(VideoHandler* handler);
  // Member-wise copies: the handler is shared, and a running grab thread
  // stays with the player it was started for.
  AviPlayer(AviPlayer const& other);
  AviPlayer& operator=(AviPlayer const& other);
  // Stops a run of this player that has not finished and waits until its
  // stop is complete (at once after IsFinished returned nonzero; a copy
  // never waits, no thread watching it). Not to be called from OnFrame.
  virtual ~AviPlayer();
  // Plays the AVI file at the (narrow) path: 1 once the grab thread runs,
  // else 0. Refused while a run of this player has not finished (from a
  // successful Play until IsFinished turns nonzero). Resets the flag
  // IsFinished reads, so that a second run is not reported finished before
  // its own stop.
  int Play(char* path);
  // Asks the grab thread to end and returns at once.
  void Stop();
  // Nonzero once the stop that the grab thread requested has ended: 1 when
  // it is complete, -1 when the library could not stop its graph (the
  // streams still play; StopVideo again finishes the stop).
  int IsFinished();
  // Waits until IsFinished turns nonzero, up to timeoutMs (no limit when
  // negative), and returns its value then: 0 when the time ran out first,
  // and at once for a player with no run under way.
  int WaitUntilFinished(int timeoutMs);
  // Always 0.
  int GetID();
  // The grab thread's body.
  void Grab();

  VideoHandler* handler;
  // `running` and `finished` are shared between the host's thread, the grab
  // thread and the stop thread: they are only ever read and written
  // atomically (std::atomic_ref), never as plain fields.
  bool running;
  int finished;
  // The stream's length in frames, where the grab thread holds.
  int64_t totalFrames;
  // The stream's frame counter after the frame last taken. The grab thread
  // writes it atomically; read it with std::atomic_ref while it runs.
  int64_t currentFrame;
};
