#pragma once
// "MPEG2 PS": the multiplexer's output. It takes whatever pack type the downstream pin
// proposes and owns the engine thread, which delivers one sample per pack.
#include "filters/zelmux/ps_mux_engine.h"
#include "platform/dshow/dshow.h"

namespace zelmux {

class PsMuxFilter;

class PsOutputPin : public CBaseOutputPin {
 public:
  PsOutputPin(PsMuxFilter* filter, CCritSec* lock, HRESULT* phr);
  ~PsOutputPin() override;

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT Active() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Inactive() override;

  IMemAllocator* allocator() { return m_pAllocator; }
  PsMuxEngine& engine() { return engine_; }

 private:
  PsMuxEngine engine_;
};

}  // namespace zelmux
