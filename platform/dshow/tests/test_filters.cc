/*
 * Builds the test filters: a source pin that stamps 40 ms frames filled with the frame number's
 * low byte, a renderer that counts samples and keeps the last start time, and an RGB32 to RGB24
 * converter. The source pin's frame counters are shared between FillBuffer on the streaming thread
 * and ChangeStart on a seek, both under seek_lock_. Each CreateInstance writes E_OUTOFMEMORY to
 * phr only when allocation fails.
 */
#include "platform/dshow/tests/test_filters.h"

#include <cstring>
#include <new>

namespace qbx::dshow::testing {

// With the default 16x16, a 32-bit row is 64 bytes, so DIBSIZE gives 64 × 16 = 1024, the same as
// the pin's default buffer_size.
CMediaType test_video_type(LONG width, LONG height) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&MEDIASUBTYPE_RGB32);
  mt.SetFormatType(&FORMAT_VideoInfo);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt.AllocFormatBuffer(sizeof(VIDEOINFOHEADER)));
  vih->AvgTimePerFrame = kFrameTime;
  vih->bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  vih->bmiHeader.biWidth = width;
  vih->bmiHeader.biHeight = height;
  vih->bmiHeader.biPlanes = 1;
  vih->bmiHeader.biBitCount = 32;
  vih->bmiHeader.biSizeImage = DIBSIZE(vih->bmiHeader);
  mt.SetSampleSize(vih->bmiHeader.biSizeImage);
  return mt;
}

// The seeking base uses this pin as its IPin and seek_lock_ as its lock. The duration is 1000
// frames, 1000 × 400000 units, which is 40 s.
TestPushPin::TestPushPin(HRESULT* phr, CSource* filter)
    : CSourceStream("TestPushPin", phr, filter, u"Out"),
      CSourceSeeking("TestPushPin seeking", static_cast<IPin*>(this), phr, &seek_lock_) {
  m_rtDuration = kFrameTime * 1000;
  m_rtStop = m_rtDuration;
}

HRESULT TestPushPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IMediaSeeking) return CSourceSeeking::NonDelegatingQueryInterface(riid, object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

HRESULT TestPushPin::GetMediaType(CMediaType* mt) {
  if (!mt) return E_POINTER;
  *mt = test_video_type();
  return S_OK;
}

// What the allocator grants is kept in agreed for the tests; fewer buffers or smaller ones than
// asked give E_FAIL.
HRESULT TestPushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = buffers;
  request->cbBuffer = buffer_size;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  HRESULT hr = allocator->SetProperties(request, &agreed);
  if (FAILED(hr)) return hr;
  return agreed.cBuffers < buffers || agreed.cbBuffer < buffer_size ? E_FAIL : S_OK;
}

// The frame number is taken under seek_lock_ so a seek cannot change it halfway; frames of -1
// never ends, otherwise S_FALSE comes once frame_ reaches frames.
HRESULT TestPushPin::FillBuffer(IMediaSample* sample) {
  LONG frame;
  {
    CAutoLock lock(&seek_lock_);
    if (frames >= 0 && frame_ >= frames) return S_FALSE;
    frame = frame_++;
  }
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::memset(data, frame & 0xFF, std::size_t(sample->GetSize()));
  // Stamps count from the segment's first frame: after a seek to frame 250, frame 251 is stamped
  // 400000 to 800000.
  REFERENCE_TIME start = (frame - first_frame_) * kFrameTime;
  REFERENCE_TIME stop = start + kFrameTime;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  ++filled;
  return S_OK;
}

HRESULT TestPushPin::OnThreadStartPlay() {
  ++segments;
  return DeliverNewSegment(m_rtStart, m_rtStop, m_dRateSeeking);
}

// The start rounds down to a whole frame, e.g. 10,100,000 gives frame 25, which FillBuffer then
// stamps from 0.
HRESULT TestPushPin::ChangeStart() {
  {
    CAutoLock lock(&seek_lock_);
    frame_ = LONG(m_rtStart / kFrameTime);
    first_frame_ = frame_;
  }
  // The base classes' way: flush downstream, stop the thread, start it again.
  if (ThreadExists()) {
    // Flushing first lets a delivery blocked downstream return so the thread can stop; the flush
    // ends before Run so new samples are taken.
    DeliverBeginFlush();
    Stop();
    DeliverEndFlush();
    Run();
  }
  return S_OK;
}

TestPushSource::TestPushSource(HRESULT* phr) : CSource("TestPushSource", nullptr, CLSID_TestPushSource, phr) {
  pin_ = new (std::nothrow) TestPushPin(phr, this);
}

CUnknown* TestPushSource::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  auto* f = new (std::nothrow) TestPushSource(phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

TestSink::TestSink(HRESULT* phr) : CBaseRenderer(CLSID_TestSink, "TestSink", nullptr, phr) {}

HRESULT TestSink::CheckMediaType(const CMediaType* mt) {
  return *mt->Type() == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Untimed samples are counted too; last_start stays -1 until a timed one arrives.
HRESULT TestSink::DoRenderSample(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  if (SUCCEEDED(sample->GetTime(&start, &stop))) last_start = start;
  ++rendered;
  return S_OK;
}

CUnknown* TestSink::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  auto* f = new (std::nothrow) TestSink(phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

TestConverter::TestConverter(HRESULT*) : CTransformFilter("TestConverter", nullptr, CLSID_TestConverter) {}

CUnknown* TestConverter::CreateInstance(LPUNKNOWN, HRESULT* phr) {
  auto* f = new (std::nothrow) TestConverter(phr);
  if (!f && phr) *phr = E_OUTOFMEMORY;
  return f;
}

HRESULT TestConverter::CheckInputType(const CMediaType* mt) {
  return *mt->Type() == MEDIATYPE_Video && *mt->Subtype() == MEDIASUBTYPE_RGB32 &&
                 *mt->FormatType() == FORMAT_VideoInfo && mt->FormatLength() >= sizeof(VIDEOINFOHEADER)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT TestConverter::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (CheckInputType(in) != S_OK) return VFW_E_TYPE_NOT_ACCEPTED;
  return *out->Type() == MEDIATYPE_Video && *out->Subtype() == MEDIASUBTYPE_RGB24 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// A single type: the connected input's, with subtype RGB24 and 24 bits. For 16x16 the row drops to
// 48 bytes, so the image size goes from 1024 to 768.
HRESULT TestConverter::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = m_pInput->CurrentMediaType();
  mt->SetSubtype(&MEDIASUBTYPE_RGB24);
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(mt->Format());
  vih->bmiHeader.biBitCount = 24;
  vih->bmiHeader.biSizeImage = DIBSIZE(vih->bmiHeader);
  mt->SetSampleSize(vih->bmiHeader.biSizeImage);
  return S_OK;
}

HRESULT TestConverter::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(m_pOutput->CurrentMediaType().Format());
  request->cBuffers = 2;
  request->cbBuffer = LONG(vih->bmiHeader.biSizeImage);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// Keeps the first three bytes of each four; 1024 input bytes give 256 pixels and 768 output bytes,
// packed with no row padding.
HRESULT TestConverter::Transform(IMediaSample* in, IMediaSample* out) {
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  in->GetPointer(&src);
  out->GetPointer(&dst);
  LONG pixels = in->GetActualDataLength() / 4;
  if (pixels * 3 > out->GetSize()) return E_FAIL;
  for (LONG i = 0; i < pixels; ++i) std::memcpy(dst + 3 * i, src + 4 * i, 3);
  out->SetActualDataLength(pixels * 3);
  return S_OK;
}

}  // namespace qbx::dshow::testing
