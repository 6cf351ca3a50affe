/*
 * Plays the part of an installable compressor whose answers a test sets in advance. Each message
 * that reaches Proc is logged first and then answered from the fields of the driver that current
 * points to, so a test must set current before it opens the driver. Structures passed with some
 * messages are copied for later checks, but pointers inside them still refer to the caller's
 * memory.
 */
#include "test_driver.h"

#include <cstring>

TestDriver* TestDriver::current = nullptr;

std::vector<UINT> TestDriver::Messages() const {
  std::vector<UINT> list;
  for (const DriverMessage& m : messages) list.push_back(m.msg);
  return list;
}

LRESULT TestDriver::Proc(DWORD_PTR driverId, HDRVR, UINT msg, LPARAM lParam1, LPARAM lParam2) {
  TestDriver& d = *current;
  d.messages.push_back(DriverMessage{driverId, msg, lParam1, lParam2});
  // The cast is made for every message but read just where lParam1 really is an input format.
  auto* in = reinterpret_cast<const BITMAPINFO*>(lParam1);
  switch (msg) {
    case DRV_LOAD:
    case DRV_ENABLE:
    case DRV_DISABLE:
    case DRV_FREE:
    case DRV_CLOSE:
      return 1;
    case DRV_OPEN:
      d.open = *reinterpret_cast<ICOPEN*>(lParam2);
      return static_cast<LRESULT>(d.openId);
    case ICM_GETINFO: {
      auto* info = reinterpret_cast<ICINFO*>(lParam1);
      std::memcpy(info->szName, u"Test", sizeof(u"Test"));
      return sizeof(ICINFO);
    }
    case ICM_COMPRESS_QUERY:
      return d.acceptsInput ? ICERR_OK : ICERR_BADFORMAT;
    case ICM_COMPRESS_GET_FORMAT: {
      if (!d.acceptsInput) return ICERR_BADFORMAT;
      if (!lParam2) return d.formatSize;
      auto* out = reinterpret_cast<BITMAPINFO*>(lParam2);
      out->bmiHeader = in->bmiHeader;
      out->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
      out->bmiHeader.biCompression = mmioFOURCC('T', 'E', 'S', 'T');
      // 1064 bytes are the 40-byte header plus 256 palette entries of 4 bytes, so this size also
      // switches the format to 8 bits with a palette.
      if (d.formatSize == 1064) {
        out->bmiHeader.biBitCount = 8;
        out->bmiHeader.biClrUsed = 256;
        std::memset(out->bmiColors, 0x7F, 256 * sizeof(RGBQUAD));
      }
      return ICERR_OK;
    }
    case ICM_COMPRESS_GET_SIZE:
      return d.frameSize ? d.frameSize : static_cast<LRESULT>(in->bmiHeader.biSizeImage);
    case ICM_COMPRESS_FRAMES_INFO:
      d.framesInfo = *reinterpret_cast<const ICCOMPRESSFRAMES*>(lParam1);
      return ICERR_OK;
    case ICM_COMPRESS_BEGIN:
    case ICM_COMPRESS_END:
      return ICERR_OK;
    case ICM_COMPRESS: {
      auto* c = reinterpret_cast<ICCOMPRESS*>(lParam1);
      d.compressed.push_back(*c);
      // The "compressed" frame is the first 16 bytes of the input.
      std::memcpy(c->lpOutput, c->lpInput, 16);
      // A claimed size may differ from the 16 bytes written, which lets a test see how the caller
      // treats the driver's figure.
      c->lpbiOutput->biSizeImage = d.claimedSize ? d.claimedSize : 16;
      *c->lpdwFlags = (c->dwFlags & ICCOMPRESS_KEYFRAME) ? AVIIF_KEYFRAME : 0;
      return ICERR_OK;
    }
    default:
      return ICERR_UNSUPPORTED;
  }
}
