#pragma once
// A source whose pin has no thread: the test pushes each frame (or a sample of its own
// making) through it, on the test's thread.
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/dshow/dshow.h"

namespace qbx::letterbox::testing {

inline constexpr CLSID CLSID_PushSource = qbx::com::guid("{3C0D7E21-5A44-4B9E-9C1F-2E6A8B4D1C01}");

// A video type: FORMAT_VideoInfo (or VideoInfo2) of the given format length.
CMediaType video_type(const GUID& subtype, LONG width, LONG height, WORD bits, bool info2 = false,
                      ULONG format_length = 0);

struct Frame {
  std::vector<std::uint8_t> bytes;
  std::optional<REFERENCE_TIME> start;
  std::optional<REFERENCE_TIME> stop;  // only with a start
  bool sync_point = true;
  bool preroll = false;
  bool discontinuity = false;
};

inline Frame plain(std::vector<std::uint8_t> bytes) {
  Frame f;
  f.bytes = std::move(bytes);
  return f;
}

class PushSource;

class PushPin : public CBaseOutputPin {
 public:
  PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  CMediaType type;
  LONG buffer_size = 0;  // 0: the type's image size
};

class PushSource : public CBaseFilter {
 public:
  explicit PushSource(HRESULT* phr);
  ~PushSource() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  PushPin* pin() { return pin_; }
  // Delivers one frame; the downstream Receive's result.
  HRESULT push(const Frame& frame);
  // Delivers a sample of the caller's own.
  HRESULT push_sample(IMediaSample* sample);

 private:
  CCritSec lock_;
  PushPin* pin_ = nullptr;
};

}  // namespace qbx::letterbox::testing
