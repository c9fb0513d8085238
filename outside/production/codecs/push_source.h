#pragma once
// The video and audio push sources: the caller hands samples to the output pin, which
// sends them downstream on the caller's thread. The pin has one type, set by the caller.
#include <mutex>

#include "qbx_codecs.h"

namespace qbx::codecs {

class PushSource;

class PushPin : public CBaseOutputPin, public IPushPinControl {
 public:
  PushPin(PushSource* filter, CCritSec* lock, HRESULT* phr, REFIID control_iid);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CBaseOutputPin::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CBaseOutputPin::NonDelegatingRelease(); }

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT BreakConnect() override;

  HRESULT SetMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT Deliver(IMediaSample* sample, LONG actual_length) override;
  using CBaseOutputPin::Deliver;
  HRESULT SignalStop() override;

  // A run from stopped takes samples again.
  void rearm();

 private:
  GUID control_iid_;
  std::mutex deliver_;  // one delivery at a time, and none across a disconnection
  CMediaType type_;
  bool stopped_ = false;
};

class PushSource : public CBaseFilter {
 public:
  PushSource(LPUNKNOWN unk, REFCLSID clsid, REFIID control_iid, HRESULT* phr);
  ~PushSource() override;
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? pin_ : nullptr; }
  HRESULT Pause() override;
  static CUnknown* CreateVideo(LPUNKNOWN unk, HRESULT* phr);
  static CUnknown* CreateAudio(LPUNKNOWN unk, HRESULT* phr);

 private:
  CCritSec lock_;
  PushPin* pin_;
};

}  // namespace qbx::codecs
