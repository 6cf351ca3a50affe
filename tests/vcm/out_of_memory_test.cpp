// The VCM's calls when memory runs out: each answers with its own failure
// result, nothing throws through them, and all works again afterwards.
// Allocation failures come from this executable's operator new, which
// refuses while a RefusingAllocations is alive.
#include "vcm_media.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_refusing{false};

void* Allocate(std::size_t size) {
  if (g_refusing.load(std::memory_order_relaxed)) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}

class RefusingAllocations {
 public:
  RefusingAllocations() { g_refusing = true; }
  ~RefusingAllocations() { g_refusing = false; }
};

}  // namespace

// Every form goes through malloc and free, so that sanitizers see one pair.
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  try {
    return Allocate(size);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

TEST(VcmOutOfMemory, CallsAnswerWithTheirFailureResults) {
  BITMAPINFO in = DibFormat(32, 16);
  const auto input = reinterpret_cast<DWORD_PTR>(&in);
  HIC hic = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(hic, nullptr);
  LRESULT formatSize = 0;
  HIC second = nullptr;
  BOOL listed = TRUE;
  BOOL installed = TRUE;
  {
    RefusingAllocations refusing;
    // The built-in driver function needs an encoder to tell the format.
    formatSize = ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, input, 0);
    second = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
    ICINFO info{};
    listed = ICInfo(ICTYPE_VIDEO, 0, &info);
    installed = ICInstall(ICTYPE_VIDEO, mmioFOURCC('o', 'o', 'm', '1'),
                          reinterpret_cast<LPARAM>(+[](DWORD_PTR, HDRVR, UINT, LPARAM, LPARAM) -> LRESULT { return 0; }),
                          nullptr, ICINSTALL_FUNCTION);
  }
  EXPECT_EQ(formatSize, ICERR_MEMORY);
  EXPECT_EQ(second, nullptr);
  EXPECT_FALSE(listed);
  EXPECT_FALSE(installed);

  EXPECT_GE(ICSendMessage(hic, ICM_COMPRESS_GET_FORMAT, input, 0), LRESULT{sizeof(BITMAPINFOHEADER)});
  HIC again = ICOpen(ICTYPE_VIDEO, kMJPG, ICMODE_COMPRESS);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(ICClose(again), ICERR_OK);
  EXPECT_EQ(ICClose(hic), ICERR_OK);
}
