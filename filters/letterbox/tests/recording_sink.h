#pragma once
// A renderer that keeps a copy of every sample it is given, with its times and flags.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/dshow/dshow.h"

namespace qbx::letterbox::testing {

inline constexpr CLSID CLSID_RecordingSink = qbx::com::guid("{3C0D7E21-5A44-4B9E-9C1F-2E6A8B4D1C02}");

struct Recorded {
  std::vector<std::uint8_t> bytes;  // the actual data
  LONG size = 0;                    // the buffer's size
  HRESULT time_hr = E_FAIL;
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT media_time_hr = E_FAIL;
  LONGLONG media_start = 0, media_stop = 0;
  bool sync_point = false, preroll = false, discontinuity = false, has_type = false;
};

class RecordingSink : public CBaseRenderer {
 public:
  explicit RecordingSink(HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  std::vector<Recorded> take();
  const CMediaType& type() { return m_pInputPin->CurrentMediaType(); }
  IMemAllocator* allocator() { return m_pInputPin->Allocator(); }

 private:
  std::mutex mutex_;
  std::vector<Recorded> samples_;
};

}  // namespace qbx::letterbox::testing
