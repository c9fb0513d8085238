/*
 * A DirectShow transform filter that resizes each video picture to a fixed even width and height
 * while keeping the input's pixel format, with libswscale doing the work. The input type is
 * checked for a known kind and a sane size. The single output type is the input's type with the
 * new size, buffers are sized from it, and Transform scales each sample through a cached context
 * held in sws_. StopStreaming drops that context, so the next run builds it anew.
 */
#include "transcoder/picture_scaler.h"

#include <algorithm>
#include <climits>
#include <new>
#include <optional>

extern "C" {
#include <libswscale/swscale.h>
}

namespace qbx::transcoder {

namespace lb = qbx::letterbox;

namespace {

// A class id of its own for the graph's listings; the scaler is never made by it.
constexpr CLSID kScalerClass = qbx::com::guid("{6D1C3E0A-8B5F-4E27-9A41-2F0C7B9D5E13}");

// Kinds without a mapping give AV_PIX_FMT_NONE, which scale_picture rejects before scaling. BGR0
// reads DIB RGB32 pixels and ignores their fourth byte.
AVPixelFormat pixel_format(lb::Kind kind) {
  switch (kind) {
    case lb::Kind::kYv12: return AV_PIX_FMT_YUV420P;
    case lb::Kind::kRgb32: return AV_PIX_FMT_BGR0;
    case lb::Kind::kRgb24: return AV_PIX_FMT_BGR24;
    default: return AV_PIX_FMT_NONE;
  }
}

// Planes of a picture in a buffer: YV12 is Y, then V and U at half size; RGB is DIB rows in
// buffer order (a bottom-up picture scales as well as a top-down one).
void planes_of(lb::Kind kind, lb::PictureSize s, std::uint8_t* base, std::uint8_t* planes[4], int strides[4]) {
  // For example, 640x480 puts Y at offset 0 with stride 640, V at 307200 and U at 384000, both
  // with stride 320.
  if (kind == lb::Kind::kYv12) {
    const std::int64_t cw = s.width / 2, ch = s.height / 2;
    planes[0] = base;
    strides[0] = int(s.width);
    planes[2] = base + s.width * s.height;  // V
    planes[1] = planes[2] + cw * ch;        // U
    strides[1] = strides[2] = int(cw);
    return;
  }
  planes[0] = base;
  // RGB uses one plane only; the rest stay null as the caller zeroed them.
  strides[0] = int(lb::dib_stride(s.width, 8 * lb::bytes_per_pixel(kind)));
}

// Sizes above kMaxSide are refused here, so the int casts of widths and heights that follow cannot
// overflow.
bool sane(lb::Kind kind, lb::PictureSize s) {
  if (s.width < 1 || s.height < 1 || s.width > lb::kMaxSide || s.height > lb::kMaxSide) return false;
  // Odd YV12 has no agreed chroma size; the decoders send such pictures as RGB.
  return kind != lb::Kind::kYv12 || (s.width % 2 == 0 && s.height % 2 == 0);
}

// Gives nullopt when the type carries no video header.
std::optional<lb::PictureSize> size_of(const AM_MEDIA_TYPE& mt) {
  const BITMAPINFOHEADER* h = lb::video_header(mt);
  if (!h) return std::nullopt;
  return lb::picture_size(*h);
}

}  // namespace

bool scale_picture(lb::Kind kind, lb::PictureSize in, const std::uint8_t* src, std::size_t src_len,
                   lb::PictureSize out, std::uint8_t* dst, std::size_t dst_size, SwsContext** sws) {
  // Every argument and both sizes are checked before any buffer is touched.
  if (pixel_format(kind) == AV_PIX_FMT_NONE || !src || !dst || !sws || !sane(kind, in) || !sane(kind, out))
    return false;
  // Both buffers must hold a whole picture of their size, or nothing is scaled.
  if (std::int64_t(src_len) < lb::input_bytes(kind, in) || std::int64_t(dst_size) < lb::output_bytes(kind, out))
    return false;
  const AVPixelFormat f = pixel_format(kind);
  *sws = sws_getCachedContext(*sws, int(in.width), int(in.height), f, int(out.width), int(out.height), f,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
  if (!*sws) return false;
  std::uint8_t* from[4] = {};
  std::uint8_t* to[4] = {};
  int from_strides[4] = {}, to_strides[4] = {};
  // The source is only read; the cast fits the plane array type that sws_scale takes.
  planes_of(kind, in, const_cast<std::uint8_t*>(src), from, from_strides);
  planes_of(kind, out, dst, to, to_strides);
  // Success requires every output row to be written.
  return sws_scale(*sws, from, from_strides, 0, int(in.height), to, to_strides) == int(out.height);
}

PictureScaler::PictureScaler(LONG width, LONG height)
    : CTransformFilter("Picture Scaler", nullptr, kScalerClass), width_(width), height_(height) {}

PictureScaler::~PictureScaler() { sws_freeContext(sws_); }

// Odd, small or oversized targets give null, as does a failed allocation. The returned filter
// carries one reference for the caller.
PictureScaler* PictureScaler::Create(LONG width, LONG height) {
  if (width < 2 || height < 2 || width % 2 || height % 2 || width > lb::kMaxSide || height > lb::kMaxSide)
    return nullptr;
  auto* f = new (std::nothrow) PictureScaler(width, height);
  if (f) f->NonDelegatingAddRef();
  return f;
}

HRESULT PictureScaler::CheckInputType(const CMediaType* mt) {
  if (!mt) return E_POINTER;
  const lb::Kind kind = lb::kind_of(*mt->Subtype());
  if (*mt->Type() != MEDIATYPE_Video || kind == lb::Kind::kNone) return VFW_E_TYPE_NOT_ACCEPTED;
  auto size = size_of(*mt);
  return size && sane(kind, *size) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The output must keep the input's subtype and have exactly the target size.
HRESULT PictureScaler::CheckTransform(const CMediaType* in, const CMediaType* out) {
  if (!in || !out) return E_POINTER;
  HRESULT hr = CheckInputType(in);
  if (FAILED(hr)) return hr;
  if (*out->Type() != MEDIATYPE_Video || *out->Subtype() != *in->Subtype()) return VFW_E_TYPE_NOT_ACCEPTED;
  auto size = size_of(*out);
  return size && size->width == width_ && size->height == height_ ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// Only position 0 exists, and it needs a connected input, since the type is built from the input's
// current one.
HRESULT PictureScaler::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  if (!m_pInput || !m_pInput->IsConnected()) return E_UNEXPECTED;
  CMediaType type(m_pInput->CurrentMediaType());
  BITMAPINFOHEADER* header = lb::video_header(type);
  const lb::Kind kind = lb::kind_of(*type.Subtype());
  if (!header || kind == lb::Kind::kNone) return E_UNEXPECTED;
  const std::int64_t size = lb::output_bytes(kind, {width_, height_});
  if (size < 1 || size > INT_MAX / 3) return E_INVALIDARG;
  header->biWidth = width_;
  // The sign of an RGB height marks a top-down picture and is kept, so -480 becomes -height_. YV12
  // heights are always positive.
  header->biHeight = kind != lb::Kind::kYv12 && header->biHeight < 0 ? -height_ : height_;
  header->biSizeImage = DWORD(size);
  // The source's rectangles name pixels of the old size: the whole picture is meant.
  auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.Format());  // rectangles lead both formats
  vih->rcSource = {};
  vih->rcTarget = {};
  // The sample size matches biSizeImage, so downstream allocators agree on one picture per sample.
  type.lSampleSize = ULONG(size);
  *mt = type;
  return S_OK;
}

HRESULT PictureScaler::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  const lb::Kind kind = lb::kind_of(*m_pOutput->CurrentMediaType().Subtype());
  const std::int64_t size = lb::output_bytes(kind, {width_, height_});
  if (kind == lb::Kind::kNone || size < 1 || size > INT_MAX) return E_UNEXPECTED;
  // At least two buffers, each large enough for one scaled picture; an alignment of zero becomes
  // one.
  request->cBuffers = std::max<LONG>(request->cBuffers, 2);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, LONG(size));
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked; buffers too small for a picture are refused.
  return actual.cbBuffer >= size ? S_OK : E_FAIL;
}

HRESULT PictureScaler::Transform(IMediaSample* in, IMediaSample* out) {
  if (!in || !out) return E_POINTER;
  if (!m_pInput || !m_pOutput) return VFW_E_NOT_CONNECTED;
  const CMediaType& in_type = m_pInput->CurrentMediaType();
  const lb::Kind kind = lb::kind_of(*in_type.Subtype());
  auto in_size = size_of(in_type);
  if (!in_size) return VFW_E_TYPE_NOT_ACCEPTED;
  BYTE* src = nullptr;
  BYTE* dst = nullptr;
  HRESULT hr = in->GetPointer(&src);
  if (FAILED(hr)) return hr;
  hr = out->GetPointer(&dst);
  if (FAILED(hr)) return hr;
  // A negative size is clamped to zero below before it becomes size_t.
  const LONG src_len = in->GetActualDataLength(), dst_size = out->GetSize();
  const lb::PictureSize to{width_, height_};
  // S_FALSE tells the base class to drop this sample without delivering it.
  if (src_len < lb::input_bytes(kind, *in_size)) return S_FALSE;  // skipped: less than a picture
  if (!scale_picture(kind, *in_size, src, std::size_t(src_len), to, dst, std::size_t(std::max<LONG>(dst_size, 0)), &sws_))
    return E_FAIL;
  // The output length is exactly one scaled picture, whatever the buffer size.
  return out->SetActualDataLength(LONG(lb::output_bytes(kind, to)));
}

// The next run rebuilds the context on its first Transform.
HRESULT PictureScaler::StopStreaming() {
  sws_freeContext(sws_);
  sws_ = nullptr;
  return S_OK;
}

}  // namespace qbx::transcoder
