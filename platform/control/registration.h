#pragma once
// The registry entries of a control beyond its class keys: ProgIDs, the control's own
// keys and its component categories. A control's module holds no type library, so no
// TypeLib or interface key is written; those an earlier registration left are removed.
#include <initializer_list>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qbx::control {

struct CategoryEntry {
  const GUID* catid;
  const char* description;
};

struct ControlRegistration {
  const char* prog_id;               // versioned
  const char* version_independent;   // null: none
  const char* name;                  // the ProgID's default value
  int toolbox_bitmap;
  DWORD misc_status;
  const char* version;               // "1.0"
  bool insertable;
  bool programmable;
  const GUID* typelib;                   // only to remove an earlier registration's keys
  std::vector<const IID*> interfaces;    // likewise
  std::vector<CategoryEntry> categories;
};

// SELFREG_E_CLASS when the class's keys fail, SELFREG_E_TYPELIB when an earlier
// registration's type library or interface keys cannot be removed.
HRESULT register_control(const ControlRegistration& reg, const CLSID& clsid, const char* module_path,
                         bool registering);

}  // namespace qbx::control
