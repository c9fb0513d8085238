#pragma once
// A test push source (frames of 40 ms, seekable) and a test sink (a renderer that counts
// what it renders), for the tests of the base classes and the graph.
#include <atomic>
#include <vector>

#include "platform/dshow/dshow.h"

namespace qbx::dshow::testing {

inline constexpr CLSID CLSID_TestPushSource = qbx::com::guid("{9B3E4C11-0D2A-4E55-8F60-7A1B2C3D4E01}");
inline constexpr CLSID CLSID_TestSink = qbx::com::guid("{9B3E4C11-0D2A-4E55-8F60-7A1B2C3D4E02}");
inline constexpr REFERENCE_TIME kFrameTime = 400000;  // 40 ms

CMediaType test_video_type(LONG width = 16, LONG height = 16);

class TestPushPin : public CSourceStream, public CSourceSeeking {
 public:
  TestPushPin(HRESULT* phr, CSource* filter);
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CSourceStream::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CSourceStream::NonDelegatingRelease(); }
  HRESULT QueryInterface(REFIID riid, void** object) override {
    return CSourceStream::GetOwner()->QueryInterface(riid, object);
  }
  ULONG AddRef() override { return CSourceStream::GetOwner()->AddRef(); }
  ULONG Release() override { return CSourceStream::GetOwner()->Release(); }

  HRESULT GetMediaType(CMediaType* mt) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  HRESULT OnThreadStartPlay() override;

  // Settings, set before the graph runs.
  LONG buffers = 2;
  LONG buffer_size = 16 * 16 * 4;
  LONG frames = -1;  // -1: no end
  std::atomic<int> filled{0};
  std::atomic<int> segments{0};
  ALLOCATOR_PROPERTIES agreed{};

 protected:
  HRESULT ChangeStart() override;
  HRESULT ChangeStop() override { return S_OK; }
  HRESULT ChangeRate() override { return S_OK; }

 private:
  CCritSec seek_lock_;
  LONG frame_ = 0;        // next frame to fill
  LONG first_frame_ = 0;  // the segment's first frame
};

class TestPushSource : public CSource {
 public:
  explicit TestPushSource(HRESULT* phr);
  TestPushPin* pin() { return pin_; }
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

 private:
  TestPushPin* pin_ = nullptr;
};

class TestSink : public CBaseRenderer {
 public:
  explicit TestSink(HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  IMemAllocator* allocator() { return m_pInputPin ? m_pInputPin->Allocator() : nullptr; }
  std::atomic<int> rendered{0};
  std::atomic<REFERENCE_TIME> last_start{-1};
};

inline constexpr CLSID CLSID_TestConverter = qbx::com::guid("{9B3E4C11-0D2A-4E55-8F60-7A1B2C3D4E03}");

// Takes RGB32 in, gives RGB24 out (the first three bytes of each pixel).
class TestConverter : public CTransformFilter {
 public:
  explicit TestConverter(HRESULT* phr);
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
};

// A sink that takes RGB24 only.
class TestSink24 : public TestSink {
 public:
  explicit TestSink24(HRESULT* phr) : TestSink(phr) {}
  HRESULT CheckMediaType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
};

}  // namespace qbx::dshow::testing
