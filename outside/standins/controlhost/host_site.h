#pragma once
// The container's site: it answers the ambient background colour when one was given.
#include <optional>

#include "platform/control/control.h"

namespace controlhost {

class HostSite final : public IOleClientSite, public IDispatch {
 public:
  explicit HostSite(std::optional<OLE_COLOR> back) : back_(back) {}
  HRESULT QueryInterface(REFIID riid, void** out) override;
  ULONG AddRef() override { return 1; }  // lives as long as the program's main
  ULONG Release() override { return 1; }
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override;

 private:
  std::optional<OLE_COLOR> back_;
};

}  // namespace controlhost
