// The four exports of a server module, made from the module's own factory-template
// table. Built into each server by qbx_com_server(); only these four leave the module.
#include <dlfcn.h>
#include <stdlib.h>

#include <climits>
#include <mutex>
#include <string>

#include "platform/com/server.h"

extern CFactoryTemplate g_Templates[];
extern int g_cTemplates;

#define QBX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// Each entry's init routine runs once, before the first use of the table.
void init_templates() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < g_cTemplates; ++i)
      if (g_Templates[i].m_lpfnInit) g_Templates[i].m_lpfnInit(TRUE, g_Templates[i].m_ClsID);
  });
}

// This module's own file, as the loader found it, made absolute.
std::string module_path() {
  Dl_info info{};
  if (!::dladdr(reinterpret_cast<void*>(&module_path), &info) || !info.dli_fname) return {};
  char resolved[PATH_MAX];
  if (::realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

}  // namespace

QBX_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  init_templates();
  return qbx::com::server_get_class_object(g_Templates, g_cTemplates, clsid, riid, object);
}

QBX_EXPORT HRESULT DllCanUnloadNow() { return qbx::com::server_can_unload_now(); }

QBX_EXPORT HRESULT DllRegisterServer() {
  init_templates();
  std::string path = module_path();
  if (path.empty()) return E_FAIL;
  return qbx::com::server_register(g_Templates, g_cTemplates, path.c_str(), true);
}

QBX_EXPORT HRESULT DllUnregisterServer() {
  init_templates();
  std::string path = module_path();
  return qbx::com::server_register(g_Templates, g_cTemplates, path.c_str(), false);
}
