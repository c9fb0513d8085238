// The filter's own calls, on an object made in the test.
#include <gtest/gtest.h>

#include "filters/letterbox/letterbox.h"
#include "filters/letterbox/tests/push_source.h"
#include "filters/letterbox/tests/recording_sink.h"
#include "platform/com/memory.h"

namespace {

// Owns one letterbox filter and two references to it: the non-delegating one and the one from the
// ILetterbox query. The destructor releases them in reverse order. filter is the same object, cast
// down from its ILetterbox.
struct Filter {
  Filter() {
    HRESULT hr = S_OK;
    object = CLetterbox::CreateInstance(nullptr, &hr);
    object->NonDelegatingAddRef();
    object->NonDelegatingQueryInterface(IID_ILetterbox, reinterpret_cast<void**>(&letterbox));
    filter = static_cast<CLetterbox*>(letterbox);
  }
  ~Filter() {
    letterbox->Release();
    object->NonDelegatingRelease();
  }
  CUnknown* object = nullptr;
  ILetterbox* letterbox = nullptr;
  CLetterbox* filter = nullptr;
};

// Checks each of the four settings: its default, E_POINTER for a null getter, and that the setter
// stores -7 unchecked so the getter reads it back.
TEST(Letterbox, SettingsStartAtTheirDefaultsAndGettersWantAPointer) {
  Filter f;
  LONG value = 0;
  struct {
    HRESULT (ILetterbox::*get)(LONG*);
    HRESULT (ILetterbox::*set)(LONG);
    LONG initial;
  } settings[] = {{&ILetterbox::GetOutputWidth, &ILetterbox::SetOutputWidth, 720},
                  {&ILetterbox::GetOutputHeight, &ILetterbox::SetOutputHeight, 480},
                  {&ILetterbox::GetVertScale, &ILetterbox::SetVertScale, 1},
                  {&ILetterbox::GetHorzScale, &ILetterbox::SetHorzScale, 1}};
  for (auto& s : settings) {
    EXPECT_EQ((f.letterbox->*s.get)(&value), S_OK);
    EXPECT_EQ(value, s.initial);
    EXPECT_EQ((f.letterbox->*s.get)(nullptr), E_POINTER);
    EXPECT_EQ((f.letterbox->*s.set)(-7), S_OK);
    EXPECT_EQ((f.letterbox->*s.get)(&value), S_OK);
    EXPECT_EQ(value, -7);
  }
}

TEST(Letterbox, NamesItsPropertyPage) {
  Filter f;
  ISpecifyPropertyPages* pages = nullptr;
  ASSERT_EQ(f.letterbox->QueryInterface(IID_ISpecifyPropertyPages, reinterpret_cast<void**>(&pages)), S_OK);
  // A null list is refused. Otherwise one CLSID comes back in a CoTaskMem array that the caller
  // frees.
  EXPECT_EQ(pages->GetPages(nullptr), E_POINTER);
  CAUUID list{};
  ASSERT_EQ(pages->GetPages(&list), S_OK);
  ASSERT_EQ(list.cElems, 1u);
  EXPECT_EQ(list.pElems[0], CLSID_LetterboxPropertyPage);
  CoTaskMemFree(list.pElems);
  pages->Release();
}

TEST(Letterbox, OffersOneOutputTypeOnceTheInputIsConnected) {
  Filter f;
  CMediaType mt;
  // Only position 0 can yield a type. Negative positions are invalid, positions above 0 report no
  // more items, and position 0 reports not connected until the input pin has a connection.
  EXPECT_EQ(f.filter->GetMediaType(-1, &mt), E_INVALIDARG);
  EXPECT_EQ(f.filter->GetMediaType(1, &mt), VFW_S_NO_MORE_ITEMS);
  EXPECT_EQ(f.filter->GetMediaType(0, &mt), VFW_E_NOT_CONNECTED);
}

// An allocator that grants a quarter of what is asked.
class MeanAllocator final : public IMemAllocator {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Records the request and grants it with cbBuffer divided by 4, so any caller that compares the
  // granted size with the asked size sees too little.
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override {
    asked = *request;
    *actual = *request;
    actual->cbBuffer /= 4;
    return S_OK;
  }
  HRESULT GetProperties(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Commit() override { return S_OK; }
  HRESULT Decommit() override { return S_OK; }
  HRESULT GetBuffer(IMediaSample**, REFERENCE_TIME*, REFERENCE_TIME*, DWORD) override { return E_NOTIMPL; }
  HRESULT ReleaseBuffer(IMediaSample*) override { return E_NOTIMPL; }
  ALLOCATOR_PROPERTIES asked{};
};

TEST(Letterbox, AsksForThreeImagesAndRefusesLess) {
  using namespace qbx::letterbox::testing;
  Filter f;
  MeanAllocator allocator;
  ALLOCATOR_PROPERTIES props{};
  // Without connected pins there is no image size to ask for.
  EXPECT_EQ(f.filter->DecideBufferSize(&allocator, &props), VFW_E_NOT_CONNECTED);

  HRESULT hr = S_OK;
  // Both filters are heap objects held by one reference each. The test expects their final Release
  // to return 0 once every pin is disconnected.
  auto* source = new PushSource(&hr);
  auto* sink = new RecordingSink(&hr);
  source->AddRef();
  sink->AddRef();
  // The input is 640 by 480 RGB24 in a VideoInfo2 block.
  source->pin()->type = video_type(MEDIASUBTYPE_RGB24, 640, 480, 24, true);
  ASSERT_EQ(source->pin()->Connect(f.filter->GetPin(0), nullptr), S_OK);
  CMediaType mt;
  // The output keeps the input's subtype and depth but takes the filter's output size of 720 by
  // 480. That gives 720 × 480 × 3 = 1,036,800 bytes per image.
  ASSERT_EQ(f.filter->GetMediaType(0, &mt), S_OK);
  EXPECT_EQ(*mt.Subtype(), MEDIASUBTYPE_RGB24);
  EXPECT_EQ(*mt.FormatType(), FORMAT_VideoInfo2);
  const BITMAPINFOHEADER& bi = reinterpret_cast<VIDEOINFOHEADER2*>(mt.Format())->bmiHeader;
  EXPECT_EQ(bi.biWidth, 720);
  EXPECT_EQ(bi.biHeight, 480);
  EXPECT_EQ(bi.biBitCount, 24);
  EXPECT_EQ(bi.biSizeImage, 720u * 480 * 3);
  EXPECT_EQ(mt.lSampleSize, 720u * 480 * 3);

  ASSERT_EQ(f.filter->GetPin(1)->Connect(sink->GetPin(0), nullptr), S_OK);
  props = {0, 0, 0, 0};
  // With an all-zero request the filter asks for 2 buffers of 3 × 1,036,800 = 3,110,400 bytes
  // each, aligned to 1. The allocator grants 777,600 bytes, so the call fails.
  EXPECT_EQ(f.filter->DecideBufferSize(&allocator, &props), E_FAIL);
  EXPECT_EQ(allocator.asked.cBuffers, 2);
  EXPECT_EQ(allocator.asked.cbBuffer, 3 * 720 * 480 * 3);
  EXPECT_EQ(allocator.asked.cbAlign, 1);
  // What the request already holds stays.
  props = {5, 100, 8, 0};
  // Only the request's fields are checked here; the result is not.
  f.filter->DecideBufferSize(&allocator, &props);
  EXPECT_EQ(allocator.asked.cBuffers, 5);
  EXPECT_EQ(allocator.asked.cbBuffer, 100);
  EXPECT_EQ(allocator.asked.cbAlign, 8);

  // Each connection is broken from both ends before the filters are released.
  f.filter->GetPin(1)->Disconnect();
  sink->GetPin(0)->Disconnect();
  f.filter->GetPin(0)->Disconnect();
  source->pin()->Disconnect();
  EXPECT_EQ(sink->Release(), 0u);
  EXPECT_EQ(source->Release(), 0u);
}

}  // namespace
