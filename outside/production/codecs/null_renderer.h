#pragma once
// The encoder's null renderer: takes any type and, while running, renders each sample
// at once (the encoded stream is not paced by the clock).
#include "qbx_codecs.h"

namespace qbx::codecs {

class ImmediateNullRenderer : public CBaseRenderer {
 public:
  ImmediateNullRenderer(LPUNKNOWN unk, HRESULT* phr)
      : CBaseRenderer(CLSID_EncoderNullRenderer, "Null Renderer", unk, phr) {}
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample*) override { return S_OK; }
  HRESULT Receive(IMediaSample* sample) override {
    if (m_State != State_Running) return CBaseRenderer::Receive(sample);  // paused: held
    HRESULT hr = m_pInputPin->CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    CAutoLock r(&m_RendererLock);
    return m_bEOS ? VFW_E_SAMPLE_REJECTED_EOS : S_OK;
  }
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
    HRESULT hr = S_OK;
    auto* f = new ImmediateNullRenderer(unk, &hr);
    if (phr) *phr = hr;
    return f;
  }
};

}  // namespace qbx::codecs
