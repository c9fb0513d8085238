/*
 * Serves the in-process side of COM: a base for objects with aggregation, class factories built
 * from a module's CFactoryTemplate table, the unload check and self-registration in the registry.
 * server_get_class_object picks the entry for a CLSID and wraps it in a new CClassFactory. Its
 * CreateInstance calls the entry's creation function and hands out the requested interface through
 * the object's non-delegating methods. Two process-wide counters, live CBaseObject instances and
 * LockServer locks, decide server_can_unload_now. server_register walks the table writing or
 * removing each entry's class keys, filter mapper data and extra registration, stopping at the
 * first failure.
 */
#include "platform/com/server.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/sys/registry.h"

namespace {

// Raised by each CBaseObject constructor and lowered by its destructor.
std::atomic<LONG> g_objects_active{0};
// LockServer(TRUE) calls minus LockServer(FALSE) calls.
std::atomic<LONG> g_server_locks{0};

std::string narrow(LPCWSTR text) { return text ? qbx::base::utf16_to_utf8(text) : std::string(); }

// A factory for one table entry. It is no CBaseObject, so holding only a factory does not stop
// server_can_unload_now from giving S_OK; LockServer is what pins the module. Its count starts at
// zero, server_get_class_object adds the first reference, and the private destructor leaves
// deletion to Release.
class CClassFactory final : public IClassFactory {
 public:
  explicit CClassFactory(const CFactoryTemplate* entry) : entry_(entry) {}
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++ref_); }
  ULONG Release() override {
    LONG left = --ref_;
    if (left == 0) delete this;
    return ULONG(left);
  }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    // An aggregate is asked for its inner unknown only.
    if (outer && riid != IID_IUnknown) return E_NOINTERFACE;
    HRESULT hr = S_OK;
    // The creation function may return an object and still report failure in hr; that object is
    // deleted and hr returned. A null object with no failure code counts as out of memory.
    CUnknown* obj = entry_->CreateInstance(outer, &hr);
    if (!obj) return FAILED(hr) ? hr : E_OUTOFMEMORY;
    if (FAILED(hr)) {
      delete obj;
      return hr;
    }
    // The new object's count starts at zero, so it is held at 1 around the query: a successful
    // query makes 2 and the release leaves 1 for the caller, while a failed query lets the release
    // reach 0 and delete the object.
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(riid, object);
    obj->NonDelegatingRelease();
    return hr;
  }
  HRESULT LockServer(BOOL lock) override {
    if (lock) ++g_server_locks;
    else --g_server_locks;
    return S_OK;
  }

 private:
  ~CClassFactory() = default;
  const CFactoryTemplate* entry_;
  std::atomic<LONG> ref_{0};
};

// RAII for one opened key.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

LONG set_string(HKEY key, const char* name, const std::string& value) {
  // The byte count includes the terminating NUL.
  return RegSetValueEx(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), DWORD(value.size() + 1));
}
LONG set_dword(HKEY key, const char* name, DWORD value) {
  return RegSetValueEx(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Removes a key with everything below it, then each key above it that is left empty,
// up to (not including) stop_depth levels.
LONG remove_tree(const std::string& path, std::size_t keep_depth) {
  // A missing tree is no error, so removing twice succeeds.
  LONG r = RegDeleteTree(HKEY_CLASSES_ROOT, path.c_str());
  if (r != ERROR_SUCCESS && r != ERROR_FILE_NOT_FOUND) return r;
  std::string parent = path;
  std::size_t depth = 1;
  // depth counts path levels: "CLSID\{cat}\Instance\{id}" has 4.
  for (char c : path) depth += c == '\\';
  // Each pass climbs one level and deletes that parent only if it holds no subkeys and no values;
  // for the path above with keep_depth 1 it may remove "...\Instance" and then "CLSID\{cat}" but
  // never "CLSID". The climb stops silently at the first parent that cannot be opened, queried or
  // deleted, or is not empty.
  while (depth-- > keep_depth + 1) {
    std::size_t slash = parent.rfind('\\');
    if (slash == std::string::npos) break;
    parent.resize(slash);
    Key k;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, parent.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) break;
    DWORD sub = 0, values = 0;
    if (RegQueryInfoKey(k.h, nullptr, nullptr, nullptr, &sub, nullptr, nullptr, &values, nullptr, nullptr, nullptr,
                        nullptr) != ERROR_SUCCESS ||
        sub || values)
      break;
    if (RegDeleteKey(HKEY_CLASSES_ROOT, parent.c_str()) != ERROR_SUCCESS) break;
  }
  return ERROR_SUCCESS;
}

std::string clsid_key(REFCLSID clsid) { return "CLSID\\" + qbx::com::guid_to_string(clsid); }

// Writes the class name as the key's default value, then InprocServer32 with the module path and a
// ThreadingModel, "Both" when the entry's is null. Any failure gives SELFREG_E_CLASS, keys already
// written stay, and both handles close through Key on every return.
HRESULT register_class(const CFactoryTemplate& entry, const char* module_path) {
  std::string base = clsid_key(*entry.m_ClsID);
  Key cls, server;
  if (RegCreateKey(HKEY_CLASSES_ROOT, base.c_str(), &cls.h) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  if (set_string(cls.h, nullptr, narrow(entry.m_Name)) != ERROR_SUCCESS) return SELFREG_E_CLASS;
  if (RegCreateKey(HKEY_CLASSES_ROOT, (base + "\\InprocServer32").c_str(), &server.h) != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  if (set_string(server.h, nullptr, module_path) != ERROR_SUCCESS ||
      set_string(server.h, "ThreadingModel", entry.m_ThreadingModel ? entry.m_ThreadingModel : "Both") != ERROR_SUCCESS)
    return SELFREG_E_CLASS;
  return S_OK;
}

}  // namespace

CBaseObject::CBaseObject(LPCTSTR name) : m_pName(name) { ++g_objects_active; }
CBaseObject::~CBaseObject() { --g_objects_active; }
LONG CBaseObject::ObjectsActive() { return g_objects_active.load(); }

// Without an outer object the owner is the object's own Inner, so owner calls reach the
// non-delegating methods; with one, calls through GetOwner go to the outer object. The HRESULT
// argument is not touched.
CUnknown::CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT*)
    : CBaseObject(name), m_pUnknown(outer ? outer : static_cast<LPUNKNOWN>(&m_inner)) {}

CUnknown::~CUnknown() = default;

// The base answers only IUnknown, with its inner unknown rather than the owner, so an aggregating
// owner gets the pointer that controls the inner object's lifetime. A null out pointer gives
// E_POINTER before anything is written.
HRESULT CUnknown::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown) {
    return GetInterface(&m_inner, object);
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG CUnknown::NonDelegatingAddRef() { return ULONG(++m_cRef); }

ULONG CUnknown::NonDelegatingRelease() {
  LONG left = --m_cRef;
  if (left == 0) {
    // A guard count while the destructor runs, so that a release from inside it does not
    // delete twice.
    m_cRef = 1;
    delete this;
    return 0;
  }
  return ULONG(left);
}

// The reference is taken through the pointer passed in, so for an interface using DECLARE_IUNKNOWN
// it lands on the owner.
HRESULT GetInterface(LPUNKNOWN unknown, void** object) {
  if (!object) return E_POINTER;
  *object = unknown;
  unknown->AddRef();
  return S_OK;
}

namespace qbx::com {

// Only IUnknown and IClassFactory may be asked for. Entries without a CLSID or creation function
// are skipped, the first match wins, and each call makes a new factory holding one reference for
// the caller.
HRESULT server_get_class_object(const CFactoryTemplate* table, int count, REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IClassFactory) return E_NOINTERFACE;
  for (int i = 0; i < count; ++i) {
    if (!table[i].m_ClsID || !table[i].IsClassID(clsid) || !table[i].m_lpfnNew) continue;
    auto* factory = new (std::nothrow) CClassFactory(&table[i]);
    if (!factory) return E_OUTOFMEMORY;
    factory->AddRef();
    *object = static_cast<IClassFactory*>(factory);
    return S_OK;
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT server_can_unload_now() {
  // S_OK only when no CBaseObject is alive and no lock is held.
  return g_objects_active.load() == 0 && g_server_locks.load() == 0 ? S_OK : S_FALSE;
}

HRESULT register_filter_data(const AMOVIESETUP_FILTER& filter, bool registering) {
  std::string id = guid_to_string(*filter.clsID);
  std::string base = clsid_key(*filter.clsID);
  std::string instance = clsid_key(CLSID_LegacyAmFilterCategory) + "\\Instance\\" + id;
  // Removes the Filter key (and "Filter" if left empty), the category instance with any parents it
  // empties below "CLSID", and the Pins tree while keeping the class key; a failure to delete
  // Merit is ignored.
  if (!registering) {
    if (remove_tree("Filter\\" + id, 0) || remove_tree(instance, 1) || remove_tree(base + "\\Pins", 2))
      return SELFREG_E_CLASS;
    Key cls;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, base.c_str(), 0, KEY_ALL_ACCESS, &cls.h) == ERROR_SUCCESS)
      RegDeleteValue(cls.h, "Merit");
    return S_OK;
  }
  std::string name = narrow(filter.strName);
  Key cls, filt, inst;
  // Registry calls return nonzero on failure, so each chain stops at its first failing step, and
  // keys written before it stay.
  if (RegCreateKey(HKEY_CLASSES_ROOT, base.c_str(), &cls.h) || set_dword(cls.h, "Merit", filter.dwMerit))
    return SELFREG_E_CLASS;
  if (RegCreateKey(HKEY_CLASSES_ROOT, ("Filter\\" + id).c_str(), &filt.h) || set_string(filt.h, nullptr, name))
    return SELFREG_E_CLASS;
  if (RegCreateKey(HKEY_CLASSES_ROOT, instance.c_str(), &inst.h) || set_string(inst.h, "FriendlyName", name) ||
      set_string(inst.h, "CLSID", id) || set_dword(inst.h, "Merit", filter.dwMerit))
    return SELFREG_E_CLASS;
  // Each pin gets a key under Pins named after it, its flags as 0 or 1 DWORDs, and a null filter
  // or media-type CLSID is written as GUID_NULL's text.
  for (UINT p = 0; p < filter.nPins; ++p) {
    const AMOVIESETUP_PIN& pin = filter.lpPin[p];
    std::string pin_key = base + "\\Pins\\" + narrow(pin.strName);
    Key pk;
    if (RegCreateKey(HKEY_CLASSES_ROOT, pin_key.c_str(), &pk.h) || set_dword(pk.h, "Direction", pin.bOutput ? 1 : 0) ||
        set_dword(pk.h, "IsRendered", pin.bRendered ? 1 : 0) || set_dword(pk.h, "AllowedZero", pin.bZero ? 1 : 0) ||
        set_dword(pk.h, "AllowedMany", pin.bMany ? 1 : 0) ||
        set_string(pk.h, "ConnectsToFilter",
                   pin.clsConnectsToFilter ? guid_to_string(*pin.clsConnectsToFilter) : guid_to_string(GUID_NULL)) ||
        set_string(pk.h, "ConnectsToPin", narrow(pin.strConnectsToPin)))
      return SELFREG_E_CLASS;
    Key types;
    // The Types key is created even for a pin with no media types.
    if (RegCreateKey(HKEY_CLASSES_ROOT, (pin_key + "\\Types").c_str(), &types.h)) return SELFREG_E_CLASS;
    for (UINT t = 0; t < pin.nMediaTypes; ++t) {
      const REGPINTYPES& type = pin.lpMediaType[t];
      std::string k = pin_key + "\\Types\\" + guid_to_string(type.clsMajorType ? *type.clsMajorType : GUID_NULL) +
                      "\\" + guid_to_string(type.clsMinorType ? *type.clsMinorType : GUID_NULL);
      Key tk;
      if (RegCreateKey(HKEY_CLASSES_ROOT, k.c_str(), &tk.h)) return SELFREG_E_CLASS;
    }
  }
  return S_OK;
}

// Registration runs class keys, filter data, then the entry's own hook; removal runs the reverse,
// hook first and class tree last. The first failing entry is logged and its HRESULT returned,
// leaving earlier entries done and later ones untouched.
HRESULT server_register(const CFactoryTemplate* table, int count, const char* module_path, bool registering) {
  for (int i = 0; i < count; ++i) {
    const CFactoryTemplate& entry = table[i];
    if (!entry.m_ClsID) continue;
    HRESULT hr = S_OK;
    if (registering) {
      hr = register_class(entry, module_path);
      if (SUCCEEDED(hr) && entry.m_pAMovieSetup_Filter) hr = register_filter_data(*entry.m_pAMovieSetup_Filter, true);
      if (SUCCEEDED(hr) && entry.m_lpfnRegister) hr = entry.m_lpfnRegister(true, entry, module_path);
    } else {
      if (entry.m_lpfnRegister) hr = entry.m_lpfnRegister(false, entry, module_path);
      if (SUCCEEDED(hr) && entry.m_pAMovieSetup_Filter) hr = register_filter_data(*entry.m_pAMovieSetup_Filter, false);
      // Depth 0 lets the climb also delete "CLSID" itself if it is left empty.
      if (SUCCEEDED(hr) && remove_tree(clsid_key(*entry.m_ClsID), 0) != ERROR_SUCCESS) hr = SELFREG_E_CLASS;
    }
    if (FAILED(hr)) {
      base::debug_output(std::string(registering ? "DllRegisterServer" : "DllUnregisterServer") + ": " +
                         narrow(entry.m_Name) + " " + guid_to_string(*entry.m_ClsID) + " failed");
      return hr;
    }
  }
  return S_OK;
}

}  // namespace qbx::com
