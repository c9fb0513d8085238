#pragma once
// The registry entries of a control beyond its class keys: ProgIDs, the control's own
// keys, its component categories, and the type library's and interfaces' keys (written
// although no type library file exists: containers look for them).
#include <initializer_list>
#include <vector>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

namespace qbx::control {

struct InterfaceEntry {
  const IID* iid;
  const char* name;
};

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
  const GUID* typelib;
  const char* typelib_name;
  const char* typelib_version;       // "1.0"
  const char* help_dir;              // null: none
  std::vector<InterfaceEntry> interfaces;
  std::vector<CategoryEntry> categories;
};

// SELFREG_E_TYPELIB when the type library's or an interface's keys fail, SELFREG_E_CLASS
// when the class's do.
HRESULT register_control(const ControlRegistration& reg, const CLSID& clsid, const char* module_path,
                         bool registering);

}  // namespace qbx::control
