/*
 * Test helpers: they build video media types and a source filter with no streaming thread, whose
 * single output pin carries whatever type the test stores in it. The pin accepts only a type equal
 * to that stored one and offers it only at position 0, so the test sets it before connecting. push
 * copies a frame into a buffer from the pin's allocator, stamps its times and flags, and delivers
 * it downstream on the caller's thread; it needs a connected pin. push_sample passes a ready-made
 * sample through untouched.
 */
#include "filters/letterbox/tests/push_source.h"

#include <cstring>
#include <new>

namespace qbx::letterbox::testing {

// The block is allocated at the larger of the full header size and format_length, and zeroed, so
// the header fields can always be written. cbFormat then records format_length, or the full size
// when it is 0. DIBSIZE pads each row to 4 bytes: for 640 by 480 at 24 bits that is 1920 × 480 =
// 921,600 bytes.
CMediaType video_type(const GUID& subtype, LONG width, LONG height, WORD bits, bool info2, ULONG format_length) {
  CMediaType mt;
  mt.SetType(&MEDIATYPE_Video);
  mt.SetSubtype(&subtype);
  mt.SetFormatType(info2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo);
  ULONG full = info2 ? sizeof(VIDEOINFOHEADER2) : sizeof(VIDEOINFOHEADER);
  ULONG length = format_length ? format_length : full;
  BYTE* block = mt.AllocFormatBuffer(length > full ? length : full);
  std::memset(block, 0, length > full ? length : full);
  BITMAPINFOHEADER* bi = info2 ? &reinterpret_cast<VIDEOINFOHEADER2*>(block)->bmiHeader
                               : &reinterpret_cast<VIDEOINFOHEADER*>(block)->bmiHeader;
  bi->biSize = sizeof(BITMAPINFOHEADER);
  bi->biWidth = width;
  bi->biHeight = height;
  bi->biPlanes = 1;
  bi->biBitCount = bits;
  bi->biSizeImage = DIBSIZE(*bi);
  mt.cbFormat = length;  // a short block claims less than was allocated
  mt.SetSampleSize(bi->biSizeImage);
  return mt;
}

PushPin::PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("PushPin", filter, lock, phr, u"Out") {}

HRESULT PushPin::CheckMediaType(const CMediaType* mt) { return *mt == type ? S_OK : VFW_E_TYPE_NOT_ACCEPTED; }

HRESULT PushPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = type;
  return S_OK;
}

// Always asks for 2 buffers. The size is buffer_size, or the type's sample size when buffer_size
// is 0, and both size and alignment are at least 1. Fails with E_FAIL if the allocator grants a
// smaller buffer.
HRESULT PushPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  request->cBuffers = 2;
  request->cbBuffer = buffer_size ? buffer_size : LONG(type.lSampleSize);
  if (request->cbBuffer <= 0) request->cbBuffer = 1;
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

PushSource::PushSource(HRESULT* phr) : CBaseFilter("PushSource", nullptr, &lock_, CLSID_PushSource, phr) {
  pin_ = new (std::nothrow) PushPin(this, &lock_, phr);
}

PushSource::~PushSource() { delete pin_; }

HRESULT PushSource::push(const Frame& frame) {
  IMediaSample* sample = nullptr;
  HRESULT hr = pin_->GetDeliveryBuffer(&sample, nullptr, nullptr, 0);
  if (FAILED(hr)) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  LONG length = LONG(frame.bytes.size());
  // A frame larger than the buffer is not truncated: the sample is released and nothing is
  // delivered.
  if (length > sample->GetSize()) {
    sample->Release();
    return VFW_E_BUFFER_OVERFLOW;
  }
  if (length) std::memcpy(data, frame.bytes.data(), frame.bytes.size());
  sample->SetActualDataLength(length);
  // A stop time is applied only together with a start time; a stop without a start is dropped.
  if (frame.start) {
    REFERENCE_TIME start = *frame.start;
    REFERENCE_TIME stop = frame.stop.value_or(0);
    sample->SetTime(&start, frame.stop ? &stop : nullptr);
  }
  sample->SetSyncPoint(frame.sync_point);
  sample->SetPreroll(frame.preroll);
  sample->SetDiscontinuity(frame.discontinuity);
  hr = pin_->Deliver(sample);
  sample->Release();
  return hr;
}

// Flags, times and data are left exactly as the caller set them.
HRESULT PushSource::push_sample(IMediaSample* sample) { return pin_->Deliver(sample); }

}  // namespace qbx::letterbox::testing
