/*
 * Checks how media types are copied, matched and read: the copy owns its format block and a
 * reference to its object, unset fields match anything, and a format block is read as a
 * VIDEOINFOHEADER only if it is large enough.
 */
#include <platform/dshow_base.h>

#include <gtest/gtest.h>

namespace {

class CountedUnknown : public ComObject<IPersist> {
 public:
  HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
};

}  // namespace

TEST(MediaTypeTest, CreateCopiesTheFormatBlockAndReferencesTheObject) {
  auto* object = new CountedUnknown();
  BYTE format[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
  AM_MEDIA_TYPE source = {};
  source.majortype = MEDIATYPE_Video;
  source.subtype = MEDIASUBTYPE_RGB24;
  source.formattype = FORMAT_VideoInfo;
  source.pUnk = object;
  source.cbFormat = sizeof format;
  source.pbFormat = format;

  AM_MEDIA_TYPE* copy = CreateMediaType(&source);
  ASSERT_NE(copy, nullptr);
  EXPECT_NE(copy->pbFormat, format);
  EXPECT_EQ(std::memcmp(copy->pbFormat, format, sizeof format), 0);
  EXPECT_TRUE(copy->subtype == MEDIASUBTYPE_RGB24);
  // The test's own reference, the copy's and this new one make 3. After this one is released and
  // the copy deleted, only the test's is left, so the last Release returns 0.
  EXPECT_EQ(object->AddRef(), 3u) << "the copy holds a reference";
  object->Release();
  DeleteMediaType(copy);
  EXPECT_EQ(object->Release(), 0u) << "deleting the copy let go of its reference";
  EXPECT_EQ(CreateMediaType(nullptr), nullptr);
  DeleteMediaType(nullptr);
}

TEST(MediaTypeTest, PartialTypesMatchOnTheirSetFields) {
  VIDEOINFOHEADER format = {};
  format.bmiHeader.biWidth = 4;
  const MediaType type(MEDIATYPE_Video, MEDIASUBTYPE_YUY2, format);
  ASSERT_NE(type.VideoInfo(), nullptr);
  EXPECT_EQ(type.VideoInfo()->bmiHeader.biWidth, 4);
  AM_MEDIA_TYPE partial = {};
  EXPECT_TRUE(type.Matches(partial));
  partial.majortype = MEDIATYPE_Video;
  EXPECT_TRUE(type.Matches(partial));
  partial.subtype = MEDIASUBTYPE_RGB24;
  EXPECT_FALSE(type.Matches(partial));

  AM_MEDIA_TYPE shortBlock = type.get();
  // A shallow copy that shares the format block with type and must not free it; only the stated
  // size is one byte short.
  shortBlock.cbFormat = sizeof(VIDEOINFOHEADER) - 1;
  EXPECT_EQ(VideoInfoOf(shortBlock), nullptr) << "a block too small for the header is no VideoInfo";
}
