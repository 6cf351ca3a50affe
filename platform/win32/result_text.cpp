// The words for the results that this platform's calls return, as
// FormatMessageA gives them to a host that shows a failure to its user.
#include <platform/win32.h>

#include <algorithm>
#include <cstring>

namespace {

// One result and its words. The code is compared as a whole 32-bit value, so a failure must be
// listed under exactly the number that a call returns.
struct ResultText {
  DWORD code;
  const char* text;
};

// Searched from the top, and the first match wins: a code entered twice would only show its first
// text. The order has no other meaning. Different codes may share their words, as 0x8007000E and
// 0x80044067 do.
constexpr ResultText kTexts[] = {
    {0x80004001, "the operation is not available here"},
    {0x80004002, "the object does not offer that interface"},
    {0x80004003, "a pointer that must be given is missing"},
    {0x80004004, "the operation was cancelled"},
    {0x80004005, "the operation failed"},
    {0x8000FFFF, "the call came at a moment it cannot be made"},
    {0x80070002, "the file does not exist"},
    {0x80070005, "permission to open the file or device is denied"},
    {0x80070006, "the handle is not valid"},
    {0x8007000E, "there is not enough memory"},
    {0x80070057, "an argument is out of range"},
    {0x800700AA, "the device is in use by another program"},
    {0x80070490, "the property is not supported"},
    {0x80040110, "the object cannot be aggregated"},
    {0x80040111, "the class is not available"},
    {0x80040154, "the class is not registered"},
    {0x800401F0, "COM is not initialised on this thread"},
    {0x80040200, "the media type is not valid"},
    {0x80040202, "the object has no owner"},
    {0x80040204, "the pin is already connected"},
    {0x80040207, "the pins agree on no media type"},
    {0x80040208, "the pin's direction is wrong"},
    {0x80040209, "the pin is not connected"},
    {0x8004020A, "no sample allocator was agreed on"},
    {0x80040211, "the sample allocator is not committed"},
    {0x80040212, "the allocator's buffer size is not set"},
    {0x80040214, "samples are still in use"},
    {0x80040216, "nothing was found"},
    {0x80040217, "no filter connects these pins"},
    {0x80040218, "no filter renders this stream"},
    {0x80040224, "the graph must be stopped first"},
    {0x80040227, "the filter is in the wrong state for the call"},
    {0x8004022A, "the media type is not accepted"},
    {0x8004022F, "the file is damaged or not a media file"},
    {0x80040241, "no source filter reads this file"},
    {0x80040249, "the sample carries no time"},
    {0x8004025E, "a filter of that name is already in the graph"},
    {0x8004025F, "the filter is not in the graph"},
    {0x80040265, "no filter plays this kind of file or stream"},
    {0x80044065, "the AVI file uses something the reader does not support"},
    {0x80044066, "the AVI file is damaged"},
    {0x80044067, "there is not enough memory"},
    {0x8004406A, "an argument is out of range"},
    {0x8004406D, "the file cannot be read"},
    {0x8004406E, "the file cannot be written (disk full or not writable)"},
    {0x8004406F, "the file cannot be opened"},
    {0x80044072, "the file is open for reading only"},
    {0x80044073, "the stream holds no data there"},
    {0x80044074, "the buffer is too small"},
};

}  // namespace

// Copies the words for `messageId` into the caller's buffer, cut to fit, and returns their length
// without the terminating zero. The unnamed parameters are ignored, so the texts are plain words
// with no inserts to fill in.
DWORD FormatMessageA(DWORD flags, LPCVOID, DWORD messageId, DWORD, LPSTR buffer, DWORD size, va_list*) {
  // A size of 0 must be turned away here: `size - 1` below would wrap around to 4294967295 and the
  // copy would run past the buffer.
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || !buffer || size == 0) return 0;
  const auto found = std::find_if(std::begin(kTexts), std::end(kTexts),
                                  [messageId](const ResultText& entry) { return entry.code == messageId; });
  // The buffer is left untouched for an unlisted code, so a caller has to test for 0 before
  // reading it.
  if (found == std::end(kTexts)) return 0;
  // One place is kept for the zero. "the operation failed" has 20 characters: a size of 64 takes
  // them all and returns 20, a size of 10 takes "the opera" and returns 9.
  const size_t length = std::min<size_t>(std::strlen(found->text), size - 1);
  std::memcpy(buffer, found->text, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
