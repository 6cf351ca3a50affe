// The exported calls that the graph answers for one stream: its picture
// format (an AVI-file stream's is its file's) and its property dialogs.
#include "core/avi_stream_format.h"
#include "core/library_state.h"
#include "graph/video_graph.h"

#include <optional>

TOBRIX_API int GetStreamFormat(int iSource, VIDEOINFOHEADER* format) {
  if (!format || !IsStreamIndex(iSource)) return 0;
  if (std::optional<int> result = GetAviInputFormat(iSource, format)) return *result;
  return g_pGraph ? g_pGraph->GetStreamFormat(iSource, format) : 0;
}

TOBRIX_API int SetStreamFormat(int iSource, VIDEOINFOHEADER* format) {
  return g_pGraph ? g_pGraph->SetStreamFormat(iSource, format) : 0;
}

TOBRIX_API int ShowSourceDialog(int iSource) {
  return g_pGraph ? g_pGraph->ShowSourceDialog(iSource) : 0;
}

TOBRIX_API int ShowStreamDialog(int iSource) {
  return g_pGraph ? g_pGraph->ShowStreamDialog(iSource) : 0;
}
