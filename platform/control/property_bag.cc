/*
 * Saves and loads a control's "_Version" entry in a property bag as a VT_I4. Loading converts
 * whatever the bag returns back to VT_I4 and refuses a saved major version that is newer than the
 * caller's.
 */
#include "platform/control/property_bag.h"

namespace qbx::control {

HRESULT save_version(IPropertyBag* bag, DWORD version) {
  if (!bag) return E_POINTER;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = static_cast<LONG>(version);
  return bag->Write(u"_Version", &v);
}

HRESULT load_version(IPropertyBag* bag, DWORD ours, DWORD* saved) {
  if (!bag) return E_POINTER;
  VARIANT v;
  VariantInit(&v);
  // Setting vt asks the bag for a VT_I4, but the value is still converted below, whichever type
  // comes back.
  v.vt = VT_I4;
  if (FAILED(bag->Read(u"_Version", &v, nullptr))) return E_FAIL;
  VARIANT as_long;
  VariantInit(&as_long);
  const HRESULT hr = VariantChangeType(&as_long, &v, 0, VT_I4);
  VariantClear(&v);
  if (FAILED(hr)) return E_FAIL;
  const DWORD version = static_cast<DWORD>(as_long.lVal);
  // Only the major word is compared: ours 0x00010002 accepts a saved 0x00010007 but refuses
  // 0x00020000.
  if ((version >> 16) > (ours >> 16)) return E_FAIL;
  if (saved) *saved = version;
  return S_OK;
}

}  // namespace qbx::control
