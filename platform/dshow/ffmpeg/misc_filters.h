#pragma once
// The null renderer (takes any type, holds a sample while paused, follows the clock) and
// the recording decrypter, which passes samples through.
#include "platform/dshow/dshow.h"

namespace qbx::dshow::av {

inline constexpr CLSID CLSID_DVRMSDecrypter = qbx::com::guid("{C4C4C4F2-0049-4E2B-98FB-9537F6CE516D}");

class NullRenderer : public CBaseRenderer {
 public:
  NullRenderer(LPUNKNOWN unk, REFCLSID clsid, HRESULT* phr) : CBaseRenderer(clsid, "Null Renderer", unk, phr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr) { return new NullRenderer(unk, CLSID_NullRenderer, phr); }
};

class PassThrough : public CTransInPlaceFilter {
 public:
  PassThrough(LPUNKNOWN unk, HRESULT* phr)
      : CTransInPlaceFilter("Decrypter", unk, CLSID_DVRMSDecrypter, phr, false) {}
  HRESULT CheckInputType(const CMediaType*) override { return S_OK; }
  HRESULT Transform(IMediaSample*) override { return S_OK; }
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr) { return new PassThrough(unk, phr); }
};

}  // namespace qbx::dshow::av
