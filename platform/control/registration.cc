/*
 * Writes or removes a control's registry entries under HKEY_CLASSES_ROOT. When registering,
 * write_class creates the ProgID, CLSID and category keys, and then remove_typelib deletes any
 * type library and interface keys. When unregistering, the ProgID trees are removed and the same
 * type library cleanup follows. remove treats a missing key as success, so repeated unregistration
 * still returns S_OK.
 */
#include "platform/control/registration.h"

#include <string>

#include "platform/sys/registry.h"

namespace qbx::control {
namespace {

bool set_sz(const std::string& key, const char* name, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k,
                     nullptr) != ERROR_SUCCESS)
    return false;
  // The REG_SZ size counts the terminating NUL, so "1.0" is stored as 4 bytes.
  const LONG rc = RegSetValueEx(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

bool make_key(const std::string& key) {
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k,
                     nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(k);
  return true;
}

// A key that is already gone counts as removed.
bool remove(const std::string& key) {
  const LONG rc = RegDeleteTree(HKEY_CLASSES_ROOT, key.c_str());
  return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool write_class(const ControlRegistration& r, const std::string& clsid, const char* module_path) {
  const std::string ck = "CLSID\\" + clsid;
  // The chain stops at the first key that fails, and the keys written before it stay in place.
  // ToolboxBitmap32 becomes "path, index", and misc_status is written in decimal, so 0x20191
  // becomes "131473".
  bool ok = set_sz(r.prog_id, nullptr, r.name) && set_sz(std::string(r.prog_id) + "\\CLSID", nullptr, clsid) &&
            set_sz(ck + "\\ProgID", nullptr, r.prog_id) && make_key(ck + "\\Control") &&
            set_sz(ck + "\\ToolboxBitmap32", nullptr,
                   std::string(module_path) + ", " + std::to_string(r.toolbox_bitmap)) &&
            set_sz(ck + "\\MiscStatus", nullptr, "0") &&
            set_sz(ck + "\\MiscStatus\\1", nullptr, std::to_string(r.misc_status)) &&
            set_sz(ck + "\\Version", nullptr, r.version);
  if (ok && r.insertable) ok = make_key(ck + "\\Insertable") && make_key(std::string(r.prog_id) + "\\Insertable");
  if (ok && r.programmable) ok = make_key(ck + "\\Programmable");
  // The version-independent ProgID points at the versioned one through CurVer, and the CLSID
  // points back to it.
  if (ok && r.version_independent) {
    const std::string vi = r.version_independent;
    ok = set_sz(vi, nullptr, r.name) && set_sz(vi + "\\CLSID", nullptr, clsid) &&
         set_sz(vi + "\\CurVer", nullptr, r.prog_id) && set_sz(ck + "\\VersionIndependentProgID", nullptr, vi);
  }
  // Each category gets a key under the class's Implemented Categories and a description under
  // Component Categories.
  for (const auto& c : r.categories) {
    if (!ok) break;
    const std::string cat = com::guid_to_string(*c.catid);
    ok = make_key(ck + "\\Implemented Categories\\" + cat) &&
         set_sz("Component Categories\\" + cat, "409", c.description);
  }
  return ok;
}

// The keys an earlier registration wrote for a type library the module does not hold; a
// caller following them would look for type information that is not there.
bool remove_typelib(const ControlRegistration& r, const std::string& clsid) {
  // Each removal runs before ok is tested, so all keys are attempted even after one of them fails.
  bool ok = remove("CLSID\\" + clsid + "\\TypeLib");
  ok = remove("TypeLib\\" + com::guid_to_string(*r.typelib)) && ok;
  for (const IID* iid : r.interfaces) ok = remove("Interface\\" + com::guid_to_string(*iid)) && ok;
  return ok;
}

}  // namespace

HRESULT register_control(const ControlRegistration& r, const CLSID& clsid_guid, const char* module_path,
                         bool registering) {
  const std::string clsid = com::guid_to_string(clsid_guid);
  if (registering) {
    if (!write_class(r, clsid, module_path)) return SELFREG_E_CLASS;
    // The type library cleanup runs only once the class keys have all been written.
    return remove_typelib(r, clsid) ? S_OK : SELFREG_E_TYPELIB;
  }
  // The class's own keys go with the CLSID key; the rest is ours to remove.
  bool ok = remove(r.prog_id);
  // The version-independent ProgID is removed even if removing the versioned one failed.
  if (r.version_independent) ok = remove(r.version_independent) && ok;
  if (!ok) return SELFREG_E_CLASS;
  return remove_typelib(r, clsid) ? S_OK : SELFREG_E_TYPELIB;
}

}  // namespace qbx::control
