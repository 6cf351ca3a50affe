/*
 * Opens a compressor through ICOpen and returns a record holding its handle, unset fields being
 * zero.
 */
#include "support/compressor_record.h"

COMPVARS OpenCompressorRecord(DWORD fccHandler, LONG quality, LONG keyRate) {
  COMPVARS cv{};
  cv.cbSize = sizeof(COMPVARS);
  cv.hic = ICOpen(ICTYPE_VIDEO, fccHandler, ICMODE_COMPRESS);
  cv.fccType = ICTYPE_VIDEO;
  cv.fccHandler = fccHandler;
  cv.lQ = quality;
  cv.lKey = keyRate;
  return cv;
}
