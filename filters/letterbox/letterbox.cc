/*
 * Implements a video transform filter that copies each YV12, RGB32 or RGB24 frame into an output
 * picture whose width and height are set through ILetterbox. The pixel work is done by
 * lb::letterbox_frame, which also takes a vertical scale. Type negotiation accepts an input video
 * of a known kind with a picture size. It then offers one output type, the input's connected type
 * with its size replaced, and sizes buffers from the output connection. SetMediaType records the
 * kind that Transform switches on, and the frame code reads both connected headers on each sample.
 */
#include "filters/letterbox/letterbox.h"

#include <climits>
#include <new>

#include "platform/com/memory.h"

using qbx::letterbox::Kind;

namespace lb = qbx::letterbox;

// The filter is created with CLSID_ZelLetterbox as its class id.
CLetterbox::CLetterbox(LPUNKNOWN unk) : CTransformFilter("Letterbox", unk, CLSID_ZelLetterbox) {}

CUnknown* CLetterbox::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  // Same pattern as other factories: null is returned and *phr is set only when allocation fails.
  auto* filter = new (std::nothrow) CLetterbox(unk);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

HRESULT CLetterbox::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_ILetterbox) return GetInterface(static_cast<ILetterbox*>(this), object);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  return CTransformFilter::NonDelegatingQueryInterface(riid, object);
}

// ---- media types

HRESULT CLetterbox::CheckVideoType(const CMediaType* mt, bool take_size) {
  // Shared by both checks below. A type passes only if it is video of a kind lb knows and its
  // header yields a picture size.
  if (!mt) return E_POINTER;
  if (*mt->Type() != MEDIATYPE_Video || lb::kind_of(*mt->Subtype()) == Kind::kNone) return VFW_E_TYPE_NOT_ACCEPTED;
  const BITMAPINFOHEADER* header = lb::video_header(*mt);
  // A picture without a size cannot be placed.
  if (!header || !lb::picture_size(*header)) return VFW_E_TYPE_NOT_ACCEPTED;
  if (take_size) {
    // The height is stored as given, so a top-down RGB source is kept negative.
    m_lInputWidth = header->biWidth;
    m_lInputHeight = header->biHeight;
  }
  return S_OK;
}

HRESULT CLetterbox::CheckInputType(const CMediaType* mt_in) { return CheckVideoType(mt_in, true); }

HRESULT CLetterbox::CheckTransform(const CMediaType* mt_in, const CMediaType* mt_out) {
  if (!mt_in || !mt_out) return E_POINTER;
  // The output subtype must equal the input's; the filter never converts between kinds.
  if (*mt_out->Type() != MEDIATYPE_Video || lb::kind_of(*mt_out->Subtype()) == Kind::kNone ||
      *mt_out->Subtype() != *mt_in->Subtype())
    return VFW_E_TYPE_NOT_ACCEPTED;
  return CheckVideoType(mt_in, true);
}

HRESULT CLetterbox::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one output type is offered, at position 0.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  CBasePin* input = GetPin(0);
  if (!input) return E_OUTOFMEMORY;
  AM_MEDIA_TYPE connected{};
  // The output type is built from the input connection, so the input pin must be connected first;
  // otherwise this call's failure is returned.
  HRESULT hr = input->ConnectionMediaType(&connected);
  if (FAILED(hr)) return hr;
  CMediaType type(connected);
  FreeMediaType(connected);
  BITMAPINFOHEADER* header = lb::video_header(type);
  if (!header) return E_INVALIDARG;
  const LONG width = m_lOutputWidth, height = m_lOutputHeight;
  // The requested size is checked here rather than in the setters, so a bad width or height shows
  // up as a refused output type.
  if (width < 1 || height < 1 || width > lb::kMaxSide || height > lb::kMaxSide) return E_INVALIDARG;
  // Buffers are three images: one must stay well below 2 GiB.
  const std::int64_t size = lb::dib_size(width, height, header->biBitCount);
  // DecideBufferSize asks for 3 * size, so size is capped at INT_MAX / 3 to keep that product in a
  // LONG.
  if (size < 1 || size > INT_MAX / 3) return E_INVALIDARG;
  // RGB rows are copied without a flip: a top-down source gives a top-down output.
  const bool rgb = lb::kind_of(*type.Subtype()) != Kind::kYv12;
  header->biWidth = width;
  // For example, an RGB32 input with biHeight -240 and an output height of 200 gives -200. YV12
  // always gets a positive height.
  header->biHeight = rgb && header->biHeight < 0 ? -height : height;
  header->biSizeImage = DWORD(size);
  type.lSampleSize = ULONG(size);
  *mt = type;
  return S_OK;
}

HRESULT CLetterbox::SetMediaType(PIN_DIRECTION, const CMediaType* mt) {
  if (!mt) return E_POINTER;
  // Either pin may set this. CheckTransform requires equal subtypes, so both pins give the same
  // kind.
  m_kind = lb::kind_of(*mt->Subtype());
  return S_OK;
}

HRESULT CLetterbox::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  CBasePin* output = GetPin(1);
  if (!output) return E_OUTOFMEMORY;
  AM_MEDIA_TYPE connected{};
  HRESULT hr = output->ConnectionMediaType(&connected);
  if (FAILED(hr)) return hr;
  // Sizes come from the output connection's header, the same one LetterboxFrame reads later.
  const BITMAPINFOHEADER* header = lb::video_header(connected);
  std::int64_t size = -1;
  if (header) {
    auto picture = lb::picture_size(*header);
    if (picture) size = lb::dib_size(picture->width, picture->height, header->biBitCount);
  }
  FreeMediaType(connected);
  // A missing header or picture size leaves size at -1 and fails the allocation.
  if (size < 0 || size > INT_MAX / 3) return E_FAIL;
  // Defaults fill only fields that were not requested: two buffers, three pictures each, byte
  // alignment. A 36864-byte picture gives 110592 bytes per buffer.
  if (request->cBuffers <= 0) request->cBuffers = 2;
  if (request->cbBuffer <= 0) request->cbBuffer = LONG(3 * size);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // An allocator that grants less than was asked fails the connection, since frames could not fit.
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

// ---- frames

HRESULT CLetterbox::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  BYTE* data = nullptr;
  HRESULT hr = in->GetPointer(&data);
  if (FAILED(hr)) return hr;
  hr = out->GetPointer(&data);
  if (FAILED(hr)) return hr;
  // m_kind is atomic because SetMediaType may store it from another thread.
  switch (m_kind.load()) {
    case Kind::kYv12:
      return LetterboxYv12(in, out);
    case Kind::kRgb32:
      return LetterboxRgbCopy(in, out, 4);
    case Kind::kRgb24:
      return LetterboxRgbCopy(in, out, 3);
    default:
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
}

HRESULT CLetterbox::LetterboxRgbCopy(IMediaSample* in, IMediaSample* out, int bytes_per_pixel) {
  // Maps 4 bytes to RGB32 and any other value to RGB24.
  return LetterboxFrame(in, out, bytes_per_pixel == 4 ? Kind::kRgb32 : Kind::kRgb24);
}

HRESULT CLetterbox::LetterboxYv12(IMediaSample* in, IMediaSample* out) { return LetterboxFrame(in, out, Kind::kYv12); }

HRESULT CLetterbox::LetterboxFrame(IMediaSample* in, IMediaSample* out, Kind kind) {
  if (!in || !out) return E_POINTER;
  // The sizes are the connections': the buffers were made for them. The types do not
  // change while samples flow, and the filter's lock is not taken here (Stop holds it
  // while it waits for this thread).
  if (!m_pInput || !m_pOutput) return VFW_E_NOT_CONNECTED;
  const BITMAPINFOHEADER* in_header = lb::video_header(m_pInput->CurrentMediaType());
  const BITMAPINFOHEADER* out_header = lb::video_header(m_pOutput->CurrentMediaType());
  if (!in_header || !out_header) return VFW_E_NOT_CONNECTED;
  // Both pictures must have sizes; a type that lost its size while connected is refused.
  auto in_size = lb::picture_size(*in_header);
  auto out_size = lb::picture_size(*out_header);
  if (!in_size || !out_size) return VFW_E_TYPE_NOT_ACCEPTED;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = in->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = out->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  // Negative lengths are clamped to 0, so letterbox_frame reports kShortInput or kSmallOutput
  // instead of receiving a huge size_t.
  LONG src_len = in->GetActualDataLength();
  LONG dst_size = out->GetSize();
  std::size_t length = 0;
  switch (lb::letterbox_frame(kind, *in_size, src, std::size_t(src_len < 0 ? 0 : src_len), *out_size, dst,
                              std::size_t(dst_size < 0 ? 0 : dst_size), m_lVertScale.load(), &length)) {
    case lb::FrameResult::kDone:
      break;
    case lb::FrameResult::kShortInput:
      return S_FALSE;  // skipped: the sample holds less than its picture
    case lb::FrameResult::kSmallOutput:
      return VFW_E_BUFFER_OVERFLOW;
    case lb::FrameResult::kBadKind:
      return VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Timing and flags are copied only for a frame that was actually written.
  hr = CopySampleProperties(in, out);
  if (FAILED(hr)) return hr;
  // letterbox_frame reports how many bytes it wrote; that becomes the sample's valid length.
  return out->SetActualDataLength(LONG(length));
}

HRESULT CLetterbox::CopySampleProperties(IMediaSample* in, IMediaSample* out) {
  REFERENCE_TIME start = 0, stop = 0;
  // Times are copied only on exactly S_OK. Any other result, success or error, leaves the output
  // sample's times as they were.
  if (in->GetTime(&start, &stop) == S_OK) out->SetTime(&start, &stop);
  LONGLONG media_start = 0, media_stop = 0;
  if (in->GetMediaTime(&media_start, &media_stop) == S_OK) out->SetMediaTime(&media_start, &media_stop);
  // Each flag accepts only S_OK or S_FALSE. Anything else ends the copy with E_UNEXPECTED, after
  // earlier fields were already set.
  HRESULT hr = in->IsSyncPoint();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  out->SetSyncPoint(hr == S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  // A type change carried by the input sample is passed on, and the returned copy is freed with
  // DeleteMediaType.
  if (in->GetMediaType(&mt) == S_OK && mt) {
    out->SetMediaType(mt);
    DeleteMediaType(mt);
  }
  hr = in->IsPreroll();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  out->SetPreroll(hr == S_OK);
  hr = in->IsDiscontinuity();
  if (hr != S_OK && hr != S_FALSE) return E_UNEXPECTED;
  // A frame skipped before this one is a break in the stream too.
  out->SetDiscontinuity(hr == S_OK || m_bSampleSkipped);
  return S_OK;
}

// ---- ILetterbox

HRESULT CLetterbox::GetOutputWidth(LONG* width) {
  if (!width) return E_POINTER;
  *width = m_lOutputWidth;
  return S_OK;
}

// The setters store any value unchecked. Width and height are validated when GetMediaType next
// builds the output type.
HRESULT CLetterbox::SetOutputWidth(LONG width) {
  m_lOutputWidth = width;
  return S_OK;
}

HRESULT CLetterbox::GetVertScale(LONG* scale) {
  if (!scale) return E_POINTER;
  *scale = m_lVertScale;
  return S_OK;
}

HRESULT CLetterbox::SetVertScale(LONG scale) {
  // LetterboxFrame reads this on each frame, so it applies to the next sample.
  m_lVertScale = scale;
  return S_OK;
}

HRESULT CLetterbox::GetHorzScale(LONG* scale) {
  if (!scale) return E_POINTER;
  *scale = m_lHorzScale;
  return S_OK;
}

HRESULT CLetterbox::SetHorzScale(LONG scale) {
  m_lHorzScale = scale;
  return S_OK;
}

HRESULT CLetterbox::GetOutputHeight(LONG* height) {
  if (!height) return E_POINTER;
  *height = m_lOutputHeight;
  return S_OK;
}

HRESULT CLetterbox::SetOutputHeight(LONG height) {
  m_lOutputHeight = height;
  return S_OK;
}

// ---- ISpecifyPropertyPages

HRESULT CLetterbox::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  // cElems is zeroed first so that an allocation failure leaves no pages reported. The caller
  // frees pElems with CoTaskMemFree.
  pages->cElems = 0;
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) return E_OUTOFMEMORY;
  pages->pElems[0] = CLSID_LetterboxPropertyPage;
  pages->cElems = 1;
  return S_OK;
}
