// Item monikers and the running-object table.
#include <map>
#include <mutex>
#include <new>
#include <vector>

#include "platform/base/text.h"
#include "platform/com/dispatch.h"
#include "platform/com/memory.h"
#include "platform/com/moniker.h"

namespace qbx::com {

// Answers only for IUnknown, IPersist, IPersistStream and IMoniker, always with the same IMoniker
// pointer, and adds a reference on success; any other IID leaves *object null.
HRESULT MonikerBase::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IUnknown && riid != IID_IPersist && riid != IID_IPersistStream && riid != IID_IMoniker)
    return E_NOINTERFACE;
  *object = static_cast<IMoniker*>(this);
  AddRef();
  return S_OK;
}
ULONG MonikerBase::AddRef() { return ULONG(++ref_); }
// The object deletes itself when the count reaches zero, so a pointer must not be used after the
// Release that returns 0.
ULONG MonikerBase::Release() {
  LONG left = --ref_;
  if (left == 0) delete this;
  return ULONG(left);
}
HRESULT MonikerBase::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = class_id();
  return S_OK;
}
HRESULT MonikerBase::Enum(BOOL, IEnumMoniker** e) {
  if (!e) return E_POINTER;
  *e = nullptr;  // a simple moniker has no parts
  return S_OK;
}
// Two monikers are equal when their display names match without regard to case, whatever their
// classes.
HRESULT MonikerBase::IsEqual(IMoniker* other) {
  if (!other) return E_INVALIDARG;
  return base::ci_equal(display_name(), moniker_display_name(other)) ? S_OK : S_FALSE;
}
HRESULT MonikerBase::Hash(DWORD* hash) {
  if (!hash) return E_POINTER;
  DWORD h = 0;
  // Lower-case ASCII letters are folded to upper case before mixing, so names that IsEqual matches
  // hash alike (for ASCII): "ab" gives 65*31+66 = 2081. Bytes are widened as unsigned, so UTF-8
  // bytes above 127 add positive values.
  for (char c : display_name()) h = h * 31 + DWORD(static_cast<unsigned char>(c >= 'a' && c <= 'z' ? c - 32 : c));
  *hash = h;
  return S_OK;
}
// Ignores its arguments and asks the process-wide table whether any entry has this moniker's
// display name.
HRESULT MonikerBase::IsRunning(IBindCtx*, IMoniker*, IMoniker*) {
  IRunningObjectTable* rot = nullptr;
  if (FAILED(GetRunningObjectTable(0, &rot))) return E_FAIL;
  HRESULT hr = rot->IsRunning(this);
  rot->Release();
  return hr;
}
// The UTF-16 copy is handed out in CoTaskMemAlloc memory that the caller frees with CoTaskMemFree;
// "ab" takes three OLECHARs, the last being the terminator.
HRESULT MonikerBase::GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* out) {
  if (!out) return E_POINTER;
  std::u16string wide = base::utf8_to_utf16(display_name());
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc((wide.size() + 1) * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  std::copy(wide.begin(), wide.end(), *out);
  (*out)[wide.size()] = 0;
  return S_OK;
}
HRESULT MonikerBase::IsSystemMoniker(DWORD* kind) {
  if (!kind) return E_POINTER;
  *kind = 0;  // MKSYS_NONE
  return S_FALSE;
}

// Returns any moniker's display name in UTF-8 and frees the task-memory string; a null moniker, a
// failing call or a null result gives an empty string. Every lookup in the table below goes
// through it.
std::string moniker_display_name(IMoniker* moniker) {
  if (!moniker) return {};
  LPOLESTR name = nullptr;
  if (FAILED(moniker->GetDisplayName(nullptr, nullptr, &name)) || !name) return {};
  std::string out = base::utf16_to_utf8(name);
  CoTaskMemFree(name);
  return out;
}

// Each requested name is matched case-insensitively by linear search, and the first table entry
// wins. Lookup goes on after a miss, each missing name gets DISPID_UNKNOWN, and the result is
// DISP_E_UNKNOWNNAME if any was missing. A null name is matched as an empty string.
HRESULT dispatch_ids_of_names(const DispatchName* table, std::size_t count, LPOLESTR* names, UINT name_count,
                              DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < name_count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    std::string wanted = names[i] ? base::utf16_to_utf8(names[i]) : std::string();
    for (std::size_t k = 0; k < count; ++k) {
      if (base::ci_equal(base::utf16_to_utf8(table[k].name), wanted)) {
        ids[i] = table[k].id;
        break;
      }
    }
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

}  // namespace qbx::com

namespace {

class ItemMoniker final : public qbx::com::MonikerBase {
 public:
  explicit ItemMoniker(std::string name) : name_(std::move(name)) {}

 protected:
  std::string display_name() const override { return name_; }
  CLSID class_id() const override { return CLSID_ItemMoniker; }

 private:
  std::string name_;
};

// The entry owns one reference to the object and one to the moniker, taken in Register and dropped
// in Revoke; display is the name read at registration and is used for every lookup.
struct RotEntry {
  IUnknown* object;
  IMoniker* name;
  std::string display;
  FILETIME changed{};
};

class RunningObjectTable final : public IRunningObjectTable {
 public:
  // No reference is added, as the table's counts are constant and it is never deleted.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (riid != IID_IUnknown && riid != IID_IRunningObjectTable) return E_NOINTERFACE;
    *object = static_cast<IRunningObjectTable*>(this);
    return S_OK;
  }
  // The table lives as long as the process.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }

  // The name is read before the lock, so the moniker's code never runs under it. An equal name
  // registered again is still stored under a new cookie; only the return code differs.
  HRESULT Register(DWORD, IUnknown* object, IMoniker* name, DWORD* cookie) override {
    if (!object || !name || !cookie) return E_INVALIDARG;
    std::string display = qbx::com::moniker_display_name(name);
    object->AddRef();
    name->AddRef();
    std::lock_guard lock(mutex_);
    bool already = false;
    for (const auto& [c, e] : entries_) already = already || qbx::base::ci_equal(e.display, display);
    *cookie = next_++;
    entries_[*cookie] = RotEntry{object, name, display};
    return already ? MK_S_MONIKERALREADYREGISTERED : S_OK;
  }
  // An unknown or already revoked cookie gives E_INVALIDARG.
  HRESULT Revoke(DWORD cookie) override {
    RotEntry e;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(cookie);
      if (it == entries_.end()) return E_INVALIDARG;
      e = it->second;
      entries_.erase(it);
    }
    // Released outside the lock: the object's destructor may call the table.
    e.name->Release();
    e.object->Release();
    return S_OK;
  }
  HRESULT IsRunning(IMoniker* name) override {
    if (!name) return E_INVALIDARG;
    return find(qbx::com::moniker_display_name(name), nullptr) ? S_OK : S_FALSE;
  }
  // On success the caller gets the object with a reference that find added, and must release it.
  HRESULT GetObject(IMoniker* name, IUnknown** object) override {
    if (!name || !object) return E_INVALIDARG;
    *object = nullptr;
    return find(qbx::com::moniker_display_name(name), object) ? S_OK : MK_E_UNAVAILABLE;
  }
  HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) override {
    if (!time) return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    auto it = entries_.find(cookie);
    if (it == entries_.end()) return E_INVALIDARG;
    it->second.changed = *time;
    return S_OK;
  }
  // Reports the first match in cookie order; an entry never noted gives a value-initialized
  // FILETIME.
  HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) override {
    if (!name || !time) return E_INVALIDARG;
    std::string display = qbx::com::moniker_display_name(name);
    std::lock_guard lock(mutex_);
    for (const auto& [c, e] : entries_) {
      if (qbx::base::ci_equal(e.display, display)) {
        *time = e.changed;
        return S_OK;
      }
    }
    return MK_E_UNAVAILABLE;
  }
  HRESULT EnumRunning(IEnumMoniker**) override { return E_NOTIMPL; }

 private:
  // Entries are walked in ascending cookie order, so with duplicate names the oldest live
  // registration wins. The AddRef is done under the lock, so a concurrent Revoke cannot drop the
  // object before the caller holds its own reference.
  bool find(const std::string& display, IUnknown** object) {
    std::lock_guard lock(mutex_);
    for (const auto& [c, e] : entries_) {
      if (qbx::base::ci_equal(e.display, display)) {
        if (object) {
          *object = e.object;
          e.object->AddRef();
        }
        return true;
      }
    }
    return false;
  }
  std::mutex mutex_;
  std::map<DWORD, RotEntry> entries_;
  // Next cookie; starts at 1 and only grows.
  DWORD next_ = 1;
};

}  // namespace

// Every call gives the same table, created on first use; flags are ignored and no reference is
// added.
HRESULT GetRunningObjectTable(DWORD, LPRUNNINGOBJECTTABLE* table) {
  if (!table) return E_INVALIDARG;
  static auto* rot = new RunningObjectTable;
  *table = rot;
  return S_OK;
}

// Delimiter and item are joined, null counting as empty: "!" and "x" give "!x". The only failure
// is allocation.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker) {
  if (!moniker) return E_INVALIDARG;
  std::string name = (delimiter ? qbx::base::utf16_to_utf8(delimiter) : std::string()) +
                     (item ? qbx::base::utf16_to_utf8(item) : std::string());
  *moniker = new (std::nothrow) ItemMoniker(std::move(name));
  return *moniker ? S_OK : E_OUTOFMEMORY;
}
