#pragma once
// The Windows Media network source of MMS links and its ASF audio handler. An "mms://"
// link is read with libavformat's MMS over HTTP, then MMS over TCP, and demultiplexed as
// the ASF stream it carries; the handler passes the compressed audio on unchanged.
#include <string>

#include "platform/dshow/ffmpeg/demux.h"

namespace qbx::dshow::av {

inline constexpr CLSID CLSID_WmaNetworkSource = qbx::com::guid("{6B6D0800-9ADA-11D0-A520-00A0D10129C0}");
inline constexpr CLSID CLSID_AsfAcmHandler = qbx::com::guid("{B9D1F321-C401-11D0-A520-000000000000}");

// How long the server may stay silent before a read fails.
inline constexpr int64_t kNetworkReadTimeoutUs = 10'000'000;

class NetworkDemuxSource : public DemuxFilter, public IFileSourceFilter {
 public:
  explicit NetworkDemuxSource(LPUNKNOWN unk);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

 private:
  std::u16string name_;
};

class AsfAudioHandler : public CTransInPlaceFilter {
 public:
  AsfAudioHandler(LPUNKNOWN unk, HRESULT* phr)
      : CTransInPlaceFilter("ASF ACM Handler", unk, CLSID_AsfAcmHandler, phr, false) {}
  HRESULT CheckInputType(const CMediaType* mt) override {
    return *mt->Type() == MEDIATYPE_Audio ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT Transform(IMediaSample*) override { return S_OK; }
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    if (phr) *phr = S_OK;
    return new AsfAudioHandler(unk, phr);
  }
};

}  // namespace qbx::dshow::av
