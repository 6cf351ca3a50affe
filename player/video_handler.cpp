#include <tobrix.h>

// The handler has no state: the copies have nothing to copy, and the
// operations the library does not need stay empty for the host to override.
VideoHandler::VideoHandler() = default;
VideoHandler::VideoHandler(VideoHandler const&) {}
VideoHandler& VideoHandler::operator=(VideoHandler const&) { return *this; }
VideoHandler::~VideoHandler() = default;
void VideoHandler::OnStart(VIDEOINFOHEADER*) {}
void VideoHandler::OnStop() {}
void VideoHandler::OnExit() {}
