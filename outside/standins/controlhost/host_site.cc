/*
 * Acts as a control's client site whose IUnknown, IOleClientSite and IDispatch are one object; its
 * dispatch side answers only a get of the ambient background colour, and only when one was given.
 */
#include "outside/standins/controlhost/host_site.h"

namespace controlhost {

HRESULT HostSite::QueryInterface(REFIID riid, void** out) {
  if (!out) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IOleClientSite) {
    *out = static_cast<IOleClientSite*>(this);
    return S_OK;
  }
  if (riid == IID_IDispatch) {
    *out = static_cast<IDispatch*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

HRESULT HostSite::GetTypeInfoCount(UINT* count) {
  if (count) *count = 0;
  return S_OK;
}

HRESULT HostSite::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) {
  // Anything else answers DISP_E_MEMBERNOTFOUND; the colour's bits go out unchanged as VT_I4.
  if (!(flags & DISPATCH_PROPERTYGET) || id != DISPID_AMBIENT_BACKCOLOR || !back_) return DISP_E_MEMBERNOTFOUND;
  if (!result) return E_POINTER;
  VariantInit(result);
  result->vt = VT_I4;
  result->lVal = static_cast<LONG>(*back_);
  return S_OK;
}

}  // namespace controlhost
