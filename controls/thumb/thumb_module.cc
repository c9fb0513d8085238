// The module's class table and its registration.
#include "controls/thumb/qbx_thumb.h"
#include "platform/control/registration.h"

namespace {

// The registration record is built once and reused for both registering and unregistering, as
// chosen by the flag. The CLSID comes from the table entry, not from the record.
HRESULT register_thumb(bool registering, const CFactoryTemplate& entry, const char* module_path) {
  static const qbx::control::ControlRegistration reg{
      "QuorvaleThumb.QbxThumb.1",
      "QuorvaleThumb.QbxThumb",
      "QbxThumb Class",
      101,
      OLEMISC_CONTROL_STATUS,
      "1.0",
      true,
      true,
      &LIBID_QUORVALETHUMBLib,
      {&IID_IQbxThumb, &DIID__IQbxThumbEvents},
      {},
  };
  return qbx::control::register_control(reg, *entry.m_ClsID, module_path, registering);
}

}  // namespace

// The single class: its name, CLSID and CreateInstance as the factory, with the "Apartment"
// threading model and register_thumb for registration.
CFactoryTemplate g_Templates[] = {
    {u"QbxThumb Class", &CLSID_QbxThumb, CQbxThumb::CreateInstance, nullptr, nullptr, "Apartment", register_thumb},
};
// Derived from the array, so adding an entry keeps the count right.
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
