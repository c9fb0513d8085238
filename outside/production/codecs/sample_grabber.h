#pragma once
// The sample grabber: passes samples through unchanged, handing each to the client's
// callback first; a failing callback drops the sample.
#include <mutex>

#include "qbx_codecs.h"

namespace qbx::codecs {

class SampleGrabber : public CTransInPlaceFilter, public IGrabberCallbacks {
 public:
  SampleGrabber(LPUNKNOWN unk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  HRESULT CheckInputType(const CMediaType* mt) override;
  HRESULT Transform(IMediaSample* sample) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;

  HRESULT SetAcceptedMediaType(const AM_MEDIA_TYPE* mt) override;
  HRESULT GetConnectedMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT SetSampleCallback(GrabberSampleCallback callback, void* context) override;
  HRESULT SetEndOfStreamCallback(GrabberEndOfStreamCallback callback, void* context) override;

 private:
  std::mutex mutex_;  // the settings below
  GUID major_ = GUID_NULL, sub_ = GUID_NULL, format_ = GUID_NULL;
  GrabberSampleCallback sample_cb_ = nullptr;
  void* sample_ctx_ = nullptr;
  GrabberEndOfStreamCallback eos_cb_ = nullptr;
  void* eos_ctx_ = nullptr;
};

}  // namespace qbx::codecs
