#pragma once
// The picture scaler of the encode graph: a source larger than any frame the box shows is
// scaled down to a set size before the letterbox filter places it. It takes the pictures
// the letterbox takes (YV12, RGB32, RGB24) and gives the same kind at the new size.
#include "filters/letterbox/letterbox_frame.h"
#include "platform/dshow/dshow.h"

struct SwsContext;

namespace qbx::transcoder {

class PictureScaler : public CTransformFilter {
 public:
  // A scaler to width x height (each from 2, even), holding one reference; null when out of
  // memory or for a size it cannot make.
  static PictureScaler* Create(LONG width, LONG height);

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT StopStreaming() override;

 private:
  PictureScaler(LONG width, LONG height);
  ~PictureScaler() override;

  const LONG width_, height_;
  SwsContext* sws_ = nullptr;  // the streaming thread's, made at the first picture
};

// Scales one picture of a kind into another size (planes and rows as the letterbox filter
// lays them out); false when a buffer is shorter than its picture or the scaler cannot be
// made. *sws is kept for the next picture.
bool scale_picture(letterbox::Kind kind, letterbox::PictureSize in, const std::uint8_t* src, std::size_t src_len,
                   letterbox::PictureSize out, std::uint8_t* dst, std::size_t dst_size, SwsContext** sws);

}  // namespace qbx::transcoder
