#pragma once
// CLetterbox: places each uncompressed video frame, unscaled, in the centre of a larger
// output frame and fills the bands around it; it can keep only one source line in every N.
#include <atomic>

#include "iletterbox.h"
#include "filters/letterbox/letterbox_frame.h"
#include "platform/com/property_pages.h"
#include "platform/dshow/dshow.h"

class CLetterbox : public CTransformFilter, public ILetterbox, public ISpecifyPropertyPages {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT Transform(IMediaSample* in, IMediaSample* out) override;
  HRESULT CheckInputType(const CMediaType* mt_in) override;
  HRESULT CheckTransform(const CMediaType* mt_in, const CMediaType* mt_out) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT SetMediaType(PIN_DIRECTION direction, const CMediaType* mt) override;

  // ILetterbox
  HRESULT GetOutputWidth(LONG* width) override;
  HRESULT SetOutputWidth(LONG width) override;
  HRESULT GetVertScale(LONG* scale) override;
  HRESULT SetVertScale(LONG scale) override;
  HRESULT GetHorzScale(LONG* scale) override;
  HRESULT SetHorzScale(LONG scale) override;
  HRESULT GetOutputHeight(LONG* height) override;
  HRESULT SetOutputHeight(LONG height) override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

 private:
  explicit CLetterbox(LPUNKNOWN unk);
  HRESULT LetterboxRgbCopy(IMediaSample* in, IMediaSample* out, int bytes_per_pixel);
  HRESULT LetterboxYv12(IMediaSample* in, IMediaSample* out);
  // Both go the same way, by the kind of picture.
  HRESULT LetterboxFrame(IMediaSample* in, IMediaSample* out, qbx::letterbox::Kind kind);
  HRESULT CopySampleProperties(IMediaSample* in, IMediaSample* out);
  HRESULT CheckVideoType(const CMediaType* mt, bool take_size);

  // Settings are read and written from any thread; each value on its own.
  std::atomic<LONG> m_lInputWidth{0};
  std::atomic<LONG> m_lInputHeight{0};
  std::atomic<LONG> m_lOutputWidth{720};
  std::atomic<LONG> m_lOutputHeight{480};
  std::atomic<LONG> m_lVertScale{1};
  std::atomic<LONG> m_lHorzScale{1};  // stored and reported only
  // The subtype of the type most recently set on either pin: it chooses the transform.
  std::atomic<qbx::letterbox::Kind> m_kind{qbx::letterbox::Kind::kNone};
};
