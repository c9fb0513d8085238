#pragma once
// The property-set version that a control saves into its container's property bag
// ("_Version", major in the high word, minor in the low).
#include "platform/com/persist.h"

namespace qbx::control {

constexpr DWORD make_version(WORD major, WORD minor) { return (DWORD{major} << 16) | minor; }

HRESULT save_version(IPropertyBag* bag, DWORD version);
// The saved version, or E_FAIL when the bag has none; a newer major version than ours is
// refused (CONNECT_E_... is not ours to give: E_FAIL).
HRESULT load_version(IPropertyBag* bag, DWORD ours, DWORD* saved);

}  // namespace qbx::control
