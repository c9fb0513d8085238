// The module's class table and its registration.
#include <string>

#include "controls/radio/radio_ctrl.h"
#include "platform/control/registration.h"
#include "platform/sys/registry.h"

namespace {

// Builds the control's registration record and passes it, with this entry's class id and the
// module path, to register_control. The registering flag chooses between writing and removing the
// registration, so the same record serves both directions.
HRESULT register_ctrl(bool registering, const CFactoryTemplate& entry, const char* module_path) {
  const qbx::control::ControlRegistration reg{
      "QBXRADIO_MFC.QbxRadio_MFCCtrl.1",
      nullptr,
      "QbxRadio_MFC Control",
      1,
      OLEMISC_CONTROL_STATUS,
      "1.0",
      false,
      false,
      &LIBID_QbxRadio_MFCLib,
      {&DIID__DQbxRadio_MFC, &DIID__DQbxRadio_MFCEvents},
      {{&CATID_SafeForScripting, "Controls that are safely scriptable"},
       {&CATID_SafeForInitializing, "Controls safely initializable from persistent data"}},
  };
  return qbx::control::register_control(reg, *entry.m_ClsID, module_path, registering);
}

// Creates or opens the key under HKEY_CLASSES_ROOT and sets its default value as a REG_SZ string.
// The byte count includes the terminating NUL, as REG_SZ data expects. The key is closed whether
// or not the write succeeds.
bool set_sz(const std::string& key, const std::string& value) {
  HKEY k = nullptr;
  if (RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &k,
                     nullptr) != ERROR_SUCCESS)
    return false;
  const LONG rc = RegSetValueEx(k, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                static_cast<DWORD>(value.size() + 1));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// Unregistering deletes the page's ProgID tree and counts an already missing key as success, so
// unregistering twice still gives S_OK. Registering writes three keys: the ProgID's display name,
// ProgID\CLSID naming the class id, and CLSID\{id}\ProgID pointing back. The && chain stops at the
// first failed write.
HRESULT register_page(bool registering, const CFactoryTemplate& entry, const char*) {
  const std::string prog_id = "QBXRADIO_MFC.QbxRadio_MFCPropPage.1";
  if (!registering) {
    const LONG rc = RegDeleteTree(HKEY_CLASSES_ROOT, prog_id.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND ? S_OK : SELFREG_E_CLASS;
  }
  const std::string clsid = qbx::com::guid_to_string(*entry.m_ClsID);
  const bool ok = set_sz(prog_id, "QbxRadio_MFC Property Page") && set_sz(prog_id + "\\CLSID", clsid) &&
                  set_sz("CLSID\\" + clsid + "\\ProgID", prog_id);
  return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace

// Each entry pairs a display name, class id and creation function with the "Apartment" threading
// model and the hook that writes or removes its registry keys.
CFactoryTemplate g_Templates[] = {
    {u"QbxRadio_MFC Control", &CLSID_QbxRadio_MFCCtrl, CQbxRadio_MFCCtrl::CreateInstance, nullptr, nullptr,
     "Apartment", register_ctrl},
    {u"QbxRadio_MFC Property Page", &CLSID_QbxRadio_MFCPropPage, CQbxRadio_MFCPropPage::CreateInstance, nullptr,
     nullptr, "Apartment", register_page},
};
// Derived from the array size, so adding an entry to g_Templates updates the count.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
