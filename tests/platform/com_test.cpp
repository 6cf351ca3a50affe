/*
 * Checks the COM runtime and the ComPtr holder by their results and by exact reference counts.
 * Tests that create objects by class ID initialize COM on their thread, release what they got and
 * uninitialize last. The counts returned by AddRef and Release are compared with the references
 * the test knows of, so a leaked or missing one shows as a wrong number. The ComPtr tests make
 * their object with new and need no initialization; the object sets a flag when it is destroyed.
 */
#include "support/failing_class.h"

#include <platform/com_ptr.h>
#include <platform/dshow.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <utility>

namespace {
// The literal is too large for a signed 32-bit HRESULT, hence the cast; the set top bit makes it
// negative, which is what FAILED looks for.
constexpr HRESULT E_ACCESSDENIED_FOR_TEST = static_cast<HRESULT>(0x80070005);
}

// For calls where any failure code will do. The expression is evaluated once; its second use is
// only text for the message.
#define EXPECT_FAILED_HR(expr) EXPECT_TRUE(FAILED(expr)) << #expr

TEST(Com, InitializeCountsPerThread) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // S_FALSE is still a success and counts, so this call needs its own CoUninitialize as well.
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  HRESULT other = E_FAIL;
  // Runs while the main thread is initialized twice: a count shared by the process would give
  // S_FALSE here. The join makes reading the result safe from a race.
  std::thread([&] {
    other = CoInitialize(nullptr);
    CoUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK) << "each thread has its own apartment";
  CoUninitialize();
  CoUninitialize();
}

TEST(Com, CreateInstanceNeedsComOnTheThread) {
  // Starts as a non-null dummy, so the null check below proves that the failing call itself
  // cleared the pointer.
  IGraphBuilder* graph = reinterpret_cast<IGraphBuilder*>(1);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            CO_E_NOTINITIALIZED);
  EXPECT_EQ(graph, nullptr);
  CoInitialize(nullptr);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            S_OK);
  ASSERT_NE(graph, nullptr);
  graph->Release();
  CoUninitialize();
  // The last CoUninitialize takes the thread back to where it began; having been initialized once
  // is not enough.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder,
                             reinterpret_cast<void**>(&graph)),
            CO_E_NOTINITIALIZED);
}

TEST(Com, QueryInterfaceFollowsInterfaceFamiliesAndCounts) {
  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
            S_OK);
  IFilterGraph* filterGraph = nullptr;
  IMediaControl* control = nullptr;
  IUnknown* unknown1 = nullptr;
  IUnknown* unknown2 = nullptr;
  ICaptureGraphBuilder* notThere = reinterpret_cast<ICaptureGraphBuilder*>(1);
  EXPECT_EQ(graph->QueryInterface(IID_IFilterGraph, reinterpret_cast<void**>(&filterGraph)), S_OK);
  EXPECT_EQ(graph->QueryInterface(IID_IMediaControl, reinterpret_cast<void**>(&control)), S_OK);
  EXPECT_EQ(graph->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown1)), S_OK);
  // Asked through a different interface than unknown1, since COM identity is judged by comparing
  // the IUnknown pointers.
  EXPECT_EQ(control->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown2)), S_OK);
  EXPECT_EQ(unknown1, unknown2) << "one identity for every interface";
  EXPECT_EQ(graph->QueryInterface(IID_ICaptureGraphBuilder, reinterpret_cast<void**>(&notThere)), E_NOINTERFACE);
  EXPECT_EQ(notThere, nullptr);
  EXPECT_EQ(graph->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

  // One reference from creation, four from the successful queries and this one make 6; the refused
  // queries added none. All interfaces share one count, so after the four releases below the last
  // one must reach 0.
  EXPECT_EQ(graph->AddRef(), 6u);
  EXPECT_EQ(graph->Release(), 5u);
  unknown2->Release();
  unknown1->Release();
  control->Release();
  filterGraph->Release();
  EXPECT_EQ(graph->Release(), 0u);
  CoUninitialize();
}

TEST(Com, RegisteredClassObjectComesFirstUntilRevoked) {
  CoInitialize(nullptr);
  IGraphBuilder* graph = nullptr;
  {
    FailingClass failing(CLSID_FilterGraph, E_OUTOFMEMORY);
    EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
              E_OUTOFMEMORY);
    EXPECT_EQ(graph, nullptr);
    {
      // With two registrations for one class the newer wins: its error comes back, not
      // E_OUTOFMEMORY.
      FailingClass newer(CLSID_FilterGraph, E_ACCESSDENIED_FOR_TEST);
      EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)),
                E_ACCESSDENIED_FOR_TEST);
    }
  }
  // Both registrations ended with their scopes, so the built-in class answers again.
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
  graph->Release();
  EXPECT_EQ(CoRevokeClassObject(12345), E_INVALIDARG);
  CoUninitialize();
}

TEST(Com, UnknownClassAndAggregationAreRefused) {
  CoInitialize(nullptr);
  const CLSID unknownClass = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  IUnknown* object = nullptr;
  EXPECT_EQ(CoCreateInstance(unknownClass, nullptr, 3, IID_IUnknown, reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  // Any non-null pointer serves as the outer object. It points to no real IUnknown, so the call
  // has to refuse without calling through it.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&object);
  EXPECT_EQ(CoCreateInstance(CLSID_FilterGraph, outer, 3, IID_IUnknown, reinterpret_cast<void**>(&object)),
            CLASS_E_NOAGGREGATION);
  CoUninitialize();
}

TEST(Com, CaptureGraphBuilderHoldsOneGraph) {
  CoInitialize(nullptr);
  ICaptureGraphBuilder* builder = nullptr;
  IGraphBuilder* graph = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_CaptureGraphBuilder, nullptr, 3, IID_ICaptureGraphBuilder,
                             reinterpret_cast<void**>(&builder)),
            S_OK);
  ASSERT_EQ(CoCreateInstance(CLSID_FilterGraph, nullptr, 3, IID_IGraphBuilder, reinterpret_cast<void**>(&graph)), S_OK);
  IGraphBuilder* got = nullptr;
  EXPECT_FAILED_HR(builder->GetFiltergraph(&got));
  EXPECT_EQ(builder->SetFiltergraph(nullptr), E_POINTER);
  EXPECT_EQ(builder->SetFiltergraph(graph), S_OK);
  // A second graph is refused even when it is the one already held.
  EXPECT_FAILED_HR(builder->SetFiltergraph(graph));
  EXPECT_EQ(builder->GetFiltergraph(&got), S_OK);
  EXPECT_EQ(got, graph);
  // GetFiltergraph handed out a reference of its own; without this release the final count of 0
  // could not be reached.
  got->Release();
  builder->Release();
  EXPECT_EQ(graph->Release(), 0u) << "the builder let its graph go";
  CoUninitialize();
}

TEST(Com, TaskMemoryBstrAndVariant) {
  void* block = CoTaskMemAlloc(64);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 64);
  CoTaskMemFree(block);
  CoTaskMemFree(nullptr);

  BSTR text = SysAllocString(u"Camcorder");
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(SysStringLen(text), 9u);
  EXPECT_EQ(std::u16string(text), u"Camcorder");
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  // The length is stored with the string, not found by searching for a zero, so it is 3 although
  // the first character is 0.
  BSTR empty = SysAllocStringLen(nullptr, 3);
  EXPECT_EQ(SysStringLen(empty), 3u);
  EXPECT_EQ(empty[0], 0);
  SysFreeString(empty);
  SysFreeString(nullptr);

  VARIANT v;
  VariantInit(&v);
  EXPECT_EQ(v.vt, VT_EMPTY);
  v.vt = VT_BSTR;
  // The variant now owns the string and VariantClear frees it; a SysFreeString on text as well
  // would free it twice.
  v.bstrVal = text;
  EXPECT_EQ(VariantClear(&v), S_OK);  // frees the string
  EXPECT_EQ(v.vt, VT_EMPTY);
}

namespace {

// An object that says when it goes, with one interface besides IUnknown.
class Counted : public ComObject<IPersist> {
 public:
  // The flag is written in the destructor, so it must outlive the object.
  explicit Counted(bool* gone) : gone_(gone) {}
  ~Counted() override { *gone_ = true; }
  HRESULT GetClassID(CLSID* clsid) override {
    *clsid = GUID_NULL;
    return S_OK;
  }

 private:
  bool* gone_;
};

// Release returns the count that is left, so the pair reads the count without changing it. The
// object must still be alive, held by someone else.
ULONG References(IUnknown* object) {
  object->AddRef();
  return object->Release();
}

}  // namespace

TEST(ComPtr, HoldsExactlyTheReferencesItTakes) {
  bool gone = false;
  auto* raw = new Counted(&gone);  // one reference, the creator's
  {
    ComPtr<IPersist> adopted(raw);
    EXPECT_EQ(References(raw), 1u) << "adopting adds none";
    {
      // Unlike the adopting constructor, Retain adds a reference: adopted, retained and copy make
      // 3.
      ComPtr<IPersist> retained = ComPtr<IPersist>::Retain(raw);
      ComPtr<IPersist> copy = retained;
      EXPECT_EQ(References(raw), 3u);
      ComPtr<IPersist> moved = std::move(copy);
      EXPECT_EQ(copy, nullptr);
      EXPECT_EQ(References(raw), 3u) << "moving hands the reference on";
      // Through a reference, as self-assignment happens in real code.
      ComPtr<IPersist>& same = moved;
      moved = same;
      EXPECT_EQ(References(raw), 3u) << "self-assignment";
      retained = nullptr;
      EXPECT_EQ(References(raw), 2u);
    }
    EXPECT_EQ(References(raw), 1u);

    // As goes through a query and so holds a reference of its own, making 2. A failed query gives
    // an empty pointer and leaves the count alone.
    ComPtr<IUnknown> unknown = adopted.As<IUnknown>();
    EXPECT_NE(unknown, nullptr);
    EXPECT_EQ(References(raw), 2u);
    EXPECT_EQ(adopted.As<IClassFactory>(), nullptr) << "an interface it lacks";
    EXPECT_EQ(References(raw), 2u);
    EXPECT_EQ(ComPtr<IPersist>().As<IUnknown>(), nullptr);
    EXPECT_EQ(ComPtr<IPersist>::Retain(nullptr), nullptr);

    IPersist* detached = adopted.detach();
    EXPECT_EQ(adopted, nullptr);
    EXPECT_EQ(detached, raw);
    EXPECT_EQ(References(raw), 2u) << "detaching gives the reference away";
    // Detached is a plain pointer, so its reference must be released by hand. The last one is held
    // by unknown and goes at the end of the block, which destroys the object.
    detached->Release();
  }
  EXPECT_TRUE(gone);
}

TEST(ComPtr, PutDropsWhatItHeldBeforeTheCallFills) {
  bool firstGone = false, secondGone = false;
  ComPtr<IPersist> held(new Counted(&firstGone));
  Counted* second = new Counted(&secondGone);
  // put_void releases the old object before the query writes the new pointer; otherwise the first
  // reference would be overwritten and lost. The second object now has two references, the
  // creator's and the holder's.
  EXPECT_EQ(second->QueryInterface(IID_IPersist, held.put_void()), S_OK);
  EXPECT_TRUE(firstGone);
  EXPECT_EQ(held, static_cast<IPersist*>(second));
  second->Release();
  EXPECT_FALSE(secondGone) << "the holder's reference keeps it";
  *held.put() = nullptr;
  EXPECT_TRUE(secondGone);
}
