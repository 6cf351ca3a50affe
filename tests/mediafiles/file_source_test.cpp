// The byte-stream source hands its file to a splitter through IAsyncReader.
#include "media_fixtures.h"

#include <platform/com_ptr.h>
#include <platform/file_source.h>

#include <gtest/gtest.h>

#include <filesystem>

namespace {

TEST(FileSource, ReadsTheFileByPositionAndTellsItsType) {
  TempDir dir;
  const std::string path = dir.File("clip.avi");
  WriteMediaFile(path, {"avi", "mjpeg", 64, 48, 25, 1, 5});
  // The size comes from the file system, so the lengths and read positions below are checked
  // against something other than the source's own answer.
  const LONGLONG size = static_cast<LONGLONG>(std::filesystem::file_size(path));
  TestGraph graph;
  ComPtr<IBaseFilter> source(CreateFilter(CLSID_AsyncReader));
  ComPtr<IFileSourceFilter> loader = source.As<IFileSourceFilter>();
  ASSERT_TRUE(loader);
  const std::u16string name = Wide(path);
  ASSERT_EQ(loader->Load(name.c_str(), nullptr), S_OK);
  EXPECT_EQ(loader->Load(name.c_str(), nullptr), E_UNEXPECTED);  // one file per source

  LPWSTR loaded = nullptr;
  AM_MEDIA_TYPE type = {};
  ASSERT_EQ(loader->GetCurFile(&loaded, &type), S_OK);
  EXPECT_EQ(std::u16string(loaded), name);
  // The caller owns the returned name and has to free it with the COM task allocator.
  CoTaskMemFree(loaded);
  EXPECT_EQ(type.majortype, MEDIATYPE_Stream);
  EXPECT_EQ(type.subtype, MEDIASUBTYPE_Avi);
  // The structure itself lives on the stack; this frees the format block it may point to.
  FreeMediaType(type);

  ComPtr<IPin> pin(FirstPin(source.get(), PINDIR_OUTPUT));
  ComPtr<IAsyncReader> reader = pin.As<IAsyncReader>();
  ASSERT_TRUE(reader);
  LONGLONG total = 0, available = 0;
  ASSERT_EQ(reader->Length(&total, &available), S_OK);
  EXPECT_EQ(total, size);
  EXPECT_EQ(available, size);

  BYTE bytes[100] = {};
  LONG read = -1;
  EXPECT_EQ(reader->SyncRead(0, 4, bytes, &read), S_OK);
  EXPECT_EQ(read, 4);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 4), "RIFF");
  // Ten bytes remain at size - 10, so a request for 100 is met in part: S_FALSE, with read set to
  // 10. The buffer has room for the full 100 either way.
  EXPECT_EQ(reader->SyncRead(size - 10, 100, bytes, &read), S_FALSE);  // only what is there
  EXPECT_EQ(read, 10);
  // A position past the end counts as a short read of zero bytes, while a negative position is
  // refused as a bad argument.
  EXPECT_EQ(reader->SyncRead(size + 5, 10, bytes, &read), S_FALSE);
  EXPECT_EQ(read, 0);
  EXPECT_EQ(reader->SyncRead(-1, 10, bytes, &read), E_INVALIDARG);
}

TEST(FileSource, TakesOnlyItsContainers) {
  TempDir dir;
  const std::string path = dir.File("clip.mkv");
  WriteMediaFile(path, {"matroska", "mjpeg", 64, 48, 25, 1, 5});
  // The inner block closes before CoUninitialize, so the ComPtr destructors release the filter and
  // the pin while COM is still initialised.
  CoInitialize(nullptr);
  {
    ComPtr<IBaseFilter> source(CreateFilter(CLSID_AsyncReader));
    const std::u16string name = Wide(path);
    EXPECT_EQ(source.As<IFileSourceFilter>()->Load(name.c_str(), nullptr), VFW_E_UNSUPPORTED_STREAM);
    ComPtr<IPin> pin(FirstPin(source.get(), PINDIR_OUTPUT));
    IEnumMediaTypes* types = nullptr;
    ASSERT_EQ(pin->EnumMediaTypes(&types), S_OK);
    AM_MEDIA_TYPE* type = nullptr;
    EXPECT_EQ(types->Next(1, &type, nullptr), S_FALSE);  // nothing loaded, nothing offered
    types->Release();
  }
  CoUninitialize();
}

}  // namespace
