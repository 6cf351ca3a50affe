// A driver function for ICInstall that records every message and answers
// as its settings say.
#pragma once

#include <platform/vcm.h>

#include <vector>

struct DriverMessage {
  DWORD_PTR driverId;
  UINT msg;
  LPARAM lParam1;
  LPARAM lParam2;
};

struct TestDriver {
  // Answers.
  DWORD_PTR openId = 42;            // DRV_OPEN's answer; 0 refuses
  bool acceptsInput = true;         // COMPRESS_QUERY and GET_FORMAT
  LRESULT formatSize = 40;          // GET_FORMAT with null output; 1064 adds a palette
  LRESULT frameSize = 0;            // GET_SIZE; 0 for the input's image size
  DWORD claimedSize = 0;            // biSizeImage set by COMPRESS; 0 for the real size

  // What it saw.
  std::vector<DriverMessage> messages;
  ICOPEN open{};
  ICCOMPRESSFRAMES framesInfo{};
  std::vector<ICCOMPRESS> compressed;

  std::vector<UINT> Messages() const;
  static LRESULT Proc(DWORD_PTR driverId, HDRVR hdrvr, UINT msg, LPARAM lParam1, LPARAM lParam2);
  static TestDriver* current;
};
