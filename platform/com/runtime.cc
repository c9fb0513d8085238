/*
 * Creates COM objects by CLSID from in-process servers and keeps a per-thread initialisation
 * count. CoCreateInstance goes through CoGetClassObject, which resolves the CLSID to a server path
 * in the registry with server_path and opens the library through load_server. The handle is cached
 * in a process-wide map guarded by g_servers_mutex, and the library's DllGetClassObject supplies
 * the factory. Creation never consults the initialisation count.
 */
#include "platform/com/runtime.h"

#include <dlfcn.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/com/server_library.h"
#include "platform/sys/registry.h"

namespace {

// Per thread, so each thread's first CoInitializeEx gets S_OK whatever other threads did.
thread_local int t_init_count = 0;

std::mutex g_servers_mutex;
// Loaded servers by path; never unloaded (objects and factories may outlive any count).
std::map<std::string, void*>& servers() {
  // Allocated once and never destroyed, so the map stays usable while the process exits.
  static auto* m = new std::map<std::string, void*>;
  return *m;
}

// The server file of a class: the default value of HKCR\CLSID\{...}\InprocServer32.
HRESULT server_path(REFCLSID clsid, std::string& path) {
  const std::string clsid_text = qbx::com::guid_to_string(clsid);
  std::string key_path = "CLSID\\" + clsid_text + "\\InprocServer32";
  HKEY key = nullptr;
  // A missing key means the class is not registered; any other open or read failure is a registry
  // read error.
  LONG r = RegOpenKeyEx(HKEY_CLASSES_ROOT, key_path.c_str(), 0, KEY_READ, &key);
  if (r == ERROR_FILE_NOT_FOUND) return REGDB_E_CLASSNOTREG;
  if (r != ERROR_SUCCESS) return REGDB_E_READREGDB;
  qbx::com::ServerLibrary library;
  r = qbx::com::read_server_library(key, library);
  // The key is closed before the kind is examined, so no later return leaves it open.
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) return REGDB_E_READREGDB;
  switch (library.kind) {
    case qbx::com::LibraryKind::kNone:
      return REGDB_E_CLASSNOTREG;
    case qbx::com::LibraryKind::kNotText:
      return REGDB_E_READREGDB;
    case qbx::com::LibraryKind::kRefused:
      qbx::base::debug_output("CoCreateInstance: refused to load " + library.path + " for " + clsid_text + ": " +
                              library.why);
      return E_ACCESSDENIED;
    case qbx::com::LibraryKind::kNamed:
      break;
  }
  path = std::move(library.path);
  return S_OK;
}

// The lock is held across dlopen, so two threads asking for one path open it once; a failed load
// is not cached and is tried again on the next request.
HRESULT load_server(const std::string& path, void*& handle) {
  std::lock_guard lock(g_servers_mutex);
  auto it = servers().find(path);
  if (it != servers().end()) {
    handle = it->second;
    return S_OK;
  }
  ::dlerror();
  // RTLD_NOW resolves every symbol at load, so unresolved dependencies fail here rather than on a
  // later call.
  handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = ::dlerror();
    std::string reason = why ? why : "unknown";
    qbx::base::debug_output("CoCreateInstance: cannot load " + path + ": " + reason);
    // A file that is there but does not load is no library of ours (or one whose own
    // libraries are missing, which Windows reports as a missing module too).
    bool exists = ::access(path.c_str(), F_OK) == 0;
    // Only an existing file whose loader message names an ELF problem counts as no library; an
    // absent file, or one that fails for another reason, is reported as a missing module.
    bool foreign = exists && (reason.find("invalid ELF header") != std::string::npos ||
                              reason.find("file too short") != std::string::npos ||
                              reason.find("wrong ELF class") != std::string::npos ||
                              reason.find("ELF file") != std::string::npos);
    return HRESULT_FROM_WIN32(foreign ? ERROR_BAD_EXE_FORMAT : ERROR_MOD_NOT_FOUND);
  }
  servers()[path] = handle;
  return S_OK;
}

}  // namespace

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

// Flags are ignored; two calls on one thread give S_OK then S_FALSE and leave the count at 2.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_init_count++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Extra calls leave the count at zero instead of going negative.
  if (t_init_count > 0) --t_init_count;
}

HRESULT OleInitialize(LPVOID reserved) { return CoInitialize(reserved); }
void OleUninitialize() { CoUninitialize(); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD cls_context, LPVOID, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // Only in-process contexts are served: CLSCTX_LOCAL_SERVER alone gives REGDB_E_CLASSNOTREG. The
  // server-info argument is ignored.
  if (!(cls_context & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  std::string path;
  if (HRESULT hr = server_path(clsid, path); FAILED(hr)) return hr;
  void* handle = nullptr;
  if (HRESULT hr = load_server(path, handle); FAILED(hr)) return hr;
  auto get = reinterpret_cast<LPFNGETCLASSOBJECT>(::dlsym(handle, "DllGetClassObject"));
  if (!get) {
    qbx::base::debug_output("CoCreateInstance: " + path + " has no DllGetClassObject");
    return CO_E_ERRORINDLL;
  }
  return get(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID riid, LPVOID* object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, cls_context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  // A server that reports success with no factory gives E_UNEXPECTED.
  if (!factory) return E_UNEXPECTED;
  hr = factory->CreateInstance(outer, riid, object);
  // The factory is released whatever CreateInstance returned.
  factory->Release();
  return hr;
}

void CoFreeUnusedLibraries() {}

namespace qbx::com {

// Reads the calling thread's count only.
int init_count() { return t_init_count; }

}  // namespace qbx::com
