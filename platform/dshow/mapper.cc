/*
 * Lists the filters registered under the legacy filter category by reading the registry, and
 * answers IFilterMapper2 queries by matching those filters' pins against requested media types.
 * registered_filters walks each instance key for its CLSID and FriendlyName, then the filter's
 * CLSID key for Merit and per-pin direction, rendered flag and major/minor type subkeys.
 * match_filters keeps filters that meet the merit floor and pin requirements and orders them by
 * merit. EnumMatchingFilters turns the COM arguments into a MatchRequest and hands back an
 * enumerator of FilterMoniker objects, each of which can create its filter or give a read-only
 * property bag. The registry is read again on every query; nothing is cached between calls.
 */
#include "platform/dshow/mapper.h"

#include <algorithm>
#include <new>

#include "platform/base/text.h"
#include "platform/com/com_ptr.h"
#include "platform/com/enumerator.h"
#include "platform/com/object.h"
#include "platform/com/runtime.h"
#include "platform/sys/registry.h"

namespace qbx::dshow {
namespace {

// Closes the key when it goes out of scope, so each early continue or return still closes what was
// opened.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// size is reset every pass because RegEnumKeyEx overwrites it with the returned name's length,
// which excludes the terminator and is used to build the string.
std::vector<std::string> subkeys(HKEY key) {
  std::vector<std::string> out;
  char name[512];
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name;
    LONG r = RegEnumKeyEx(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    // Any result other than success, including a name too long for the buffer, ends the list at
    // that index.
    if (r == ERROR_NO_MORE_ITEMS || r != ERROR_SUCCESS) break;
    out.emplace_back(name, size);
  }
  return out;
}

// One byte is held back so the buffer can always be terminated even when the stored value lacks a
// terminator; REG_EXPAND_SZ text is taken as is without expanding variables.
bool read_string(HKEY key, const char* value, std::string& out) {
  char buf[1024];
  DWORD size = sizeof buf - 1, type = 0;
  if (RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return false;
  if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
  buf[size] = 0;
  // Assigning from the C string stops at the first NUL, dropping the stored terminator.
  out = buf;
  return true;
}

// The value's type is not checked; anything longer than 4 bytes fails with more-data and returns
// false.
bool read_dword(HKEY key, const char* value, DWORD& out) {
  DWORD size = sizeof out, type = 0;
  return RegQueryValueEx(key, value, nullptr, &type, reinterpret_cast<BYTE*>(&out), &size) == ERROR_SUCCESS;
}

// Outside exact mode GUID_NULL is a wildcard on either side: a pin registered with GUID_NULL minor
// takes every wanted minor, and a wanted GUID_NULL takes every registered one.
bool type_matches(const GUID& registered, const GUID& wanted, bool exact) {
  if (registered == wanted) return true;
  return !exact && (registered == GUID_NULL || wanted == GUID_NULL);
}

// An empty wanted list takes any pin, even one with no registered types; otherwise some registered
// pair must match a wanted pair in both major and minor.
bool pin_takes(const RegisteredPin& pin, const std::vector<std::pair<GUID, GUID>>& wanted, bool exact) {
  if (wanted.empty()) return true;
  for (const auto& [major, minor] : pin.types)
    for (const auto& [wmajor, wminor] : wanted)
      if (type_matches(major, wmajor, exact) && type_matches(minor, wminor, exact)) return true;
  return false;
}

// A filter as the mapper lists it.
class FilterMoniker final : public qbx::com::MonikerBase {
 public:
  FilterMoniker(const CLSID& clsid, std::string name) : clsid_(clsid), name_(std::move(name)) {}
  // Creates a new in-process instance of the filter on every bind; the bind context and left
  // moniker are ignored.
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID riid, void** object) override {
    return CoCreateInstance(clsid_, nullptr, CLSCTX_INPROC_SERVER, riid, object);
  }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** object) override;

 protected:
  // Example: a filter with CLSID X gives @device:sw:, the category GUID, a backslash, then X.
  std::string display_name() const override {
    return "@device:sw:" + qbx::com::guid_to_string(CLSID_LegacyAmFilterCategory) + "\\" +
           qbx::com::guid_to_string(clsid_);
  }

 private:
  CLSID clsid_;
  std::string name_;
};

// FriendlyName and CLSID of one registered filter, read only.
class FilterBag final : public qbx::com::ComObject<FilterBag, IPropertyBag> {
 public:
  FilterBag(const CLSID& clsid, std::string name) : clsid_(clsid), name_(std::move(name)) {}
  // Property names compare case-insensitively, and only FriendlyName and CLSID are known; any
  // other name gives E_INVALIDARG without touching value.
  HRESULT Read(LPCOLESTR property, VARIANT* value, IErrorLog*) override {
    if (!property || !value) return E_POINTER;
    std::string which = qbx::base::utf16_to_utf8(property);
    std::string text;
    if (qbx::base::ci_equal(which, "FriendlyName")) text = name_;
    else if (qbx::base::ci_equal(which, "CLSID")) text = qbx::com::guid_to_string(clsid_);
    else return E_INVALIDARG;
    // Clears whatever the caller left in value before storing the new BSTR.
    VariantClear(value);
    value->vt = VT_BSTR;
    value->bstrVal = qbx::com::bstr_from_utf8(text);
    return value->bstrVal ? S_OK : E_OUTOFMEMORY;
  }
  // The bag is read-only; every write fails.
  HRESULT Write(LPCOLESTR, VARIANT*) override { return E_FAIL; }

 private:
  friend class qbx::com::ComObject<FilterBag, IPropertyBag>;
  // The destructor is private, so only ComObject can delete it; a bag ends through its reference
  // count.
  ~FilterBag() = default;
  CLSID clsid_;
  std::string name_;
};

// Only IPropertyBag is offered as storage, and each call makes a fresh bag holding copies of the
// CLSID and name.
HRESULT FilterMoniker::BindToStorage(IBindCtx*, IMoniker*, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  if (riid != IID_IPropertyBag) return E_NOINTERFACE;
  auto* bag = new (std::nothrow) FilterBag(clsid_, name_);
  if (!bag) return E_OUTOFMEMORY;
  *object = static_cast<IPropertyBag*>(bag);
  return S_OK;
}

using MonikerList = qbx::com::ComEnumerator<IEnumMoniker, IMoniker>;

}  // namespace

// Each subkey of the category's Instance key is one filter; a missing Instance key yields an empty
// list.
std::vector<RegisteredFilter> registered_filters() {
  std::vector<RegisteredFilter> out;
  Key instances;
  std::string path = "CLSID\\" + qbx::com::guid_to_string(CLSID_LegacyAmFilterCategory) + "\\Instance";
  if (RegOpenKeyEx(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &instances.h) != ERROR_SUCCESS) return out;
  for (const std::string& id : subkeys(instances.h)) {
    Key inst;
    if (RegOpenKeyEx(instances.h, id.c_str(), 0, KEY_READ, &inst.h) != ERROR_SUCCESS) continue;
    RegisteredFilter f;
    std::string clsid_text;
    // When the instance has no CLSID value, the subkey's own name is taken as the CLSID text.
    if (!read_string(inst.h, "CLSID", clsid_text)) clsid_text = id;
    auto clsid = qbx::com::parse_guid(clsid_text);
    // Instances whose CLSID text does not parse as a GUID are left out entirely.
    if (!clsid) continue;
    f.clsid = *clsid;
    // FriendlyName is optional and stays empty when absent.
    read_string(inst.h, "FriendlyName", f.name);
    Key cls;
    std::string cls_path = "CLSID\\" + qbx::com::guid_to_string(f.clsid);
    // Without a CLSID key the filter is still listed, with merit 0 and no pins.
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, cls_path.c_str(), 0, KEY_READ, &cls.h) == ERROR_SUCCESS) {
      // Merit is looked up on the CLSID key first, then on the instance key, and stays 0 if
      // neither has it.
      if (!read_dword(cls.h, "Merit", f.merit)) read_dword(inst.h, "Merit", f.merit);
      Key pins;
      if (RegOpenKeyEx(cls.h, "Pins", 0, KEY_READ, &pins.h) == ERROR_SUCCESS) {
        for (const std::string& pin_name : subkeys(pins.h)) {
          Key pk;
          if (RegOpenKeyEx(pins.h, pin_name.c_str(), 0, KEY_READ, &pk.h) != ERROR_SUCCESS) continue;
          RegisteredPin pin;
          pin.name = pin_name;
          DWORD v = 0;
          // Direction 1 marks an output pin; any other value, or none, leaves it an input.
          if (read_dword(pk.h, "Direction", v)) pin.output = v == 1;
          if (read_dword(pk.h, "IsRendered", v)) pin.rendered = v != 0;
          Key types;
          if (RegOpenKeyEx(pk.h, "Types", 0, KEY_READ, &types.h) == ERROR_SUCCESS) {
            for (const std::string& major : subkeys(types.h)) {
              Key mk;
              auto major_guid = qbx::com::parse_guid(major);
              // Major type subkeys whose names are not GUIDs are skipped along with their minors.
              if (!major_guid || RegOpenKeyEx(types.h, major.c_str(), 0, KEY_READ, &mk.h) != ERROR_SUCCESS) continue;
              for (const std::string& minor : subkeys(mk.h)) {
                // Each minor subkey under a major adds one pair; minors that do not parse are
                // dropped.
                if (auto minor_guid = qbx::com::parse_guid(minor)) pin.types.emplace_back(*major_guid, *minor_guid);
              }
            }
          }
          // A pin without a Types key is kept with no types, so it matches only when no types are
          // requested.
          f.pins.push_back(std::move(pin));
        }
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

// Each call reads the registry afresh through registered_filters.
std::vector<RegisteredFilter> match_filters(const MatchRequest& request) {
  std::vector<RegisteredFilter> out;
  for (auto& f : registered_filters()) {
    if (f.merit < request.merit) continue;
    // A side starts satisfied only when it is neither required nor restricted by types; otherwise
    // some pin on that side must accept the types.
    bool has_in = false, in_ok = !request.input_needed && request.input_types.empty();
    bool has_out = false, out_ok = !request.output_needed && request.output_types.empty();
    for (const auto& pin : f.pins) {
      if (pin.output) {
        has_out = true;
        if (pin_takes(pin, request.output_types, request.exact)) out_ok = true;
      } else {
        has_in = true;
        // With render set, only input pins marked IsRendered can satisfy the input side.
        if ((!request.render || pin.rendered) && pin_takes(pin, request.input_types, request.exact)) in_ok = true;
      }
    }
    // Example: input_needed with no input types passes any filter that has at least one input pin,
    // and in_ok becomes true on that pin because an empty type list takes it.
    if (request.input_needed && !has_in) continue;
    if (request.output_needed && !has_out) continue;
    if (!in_ok || !out_ok) continue;
    out.push_back(std::move(f));
  }
  // stable_sort keeps registry enumeration order among filters of equal merit.
  std::stable_sort(out.begin(), out.end(),
                   [](const RegisteredFilter& a, const RegisteredFilter& b) { return a.merit > b.merit; });
  return out;
}

// phr is never written; construction cannot fail here.
FilterMapper::FilterMapper(LPUNKNOWN unk, HRESULT*) : CUnknown("FilterMapper", unk) {}

// Reports E_OUTOFMEMORY through phr only when allocation fails and phr is given.
CUnknown* FilterMapper::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* m = new (std::nothrow) FilterMapper(unk, phr);
  if (!m && phr) *phr = E_OUTOFMEMORY;
  return m;
}

// Answers IFilterMapper2 itself and hands every other IID to CUnknown.
HRESULT FilterMapper::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFilterMapper2) return GetInterface(static_cast<IFilterMapper2*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

// flags, the pin mediums and the pin categories are accepted but play no part in matching.
HRESULT FilterMapper::EnumMatchingFilters(IEnumMoniker** result, DWORD, BOOL exact_match, DWORD merit,
                                          BOOL input_needed, DWORD input_type_count, const GUID* input_types,
                                          const REGPINMEDIUM*, const CLSID*, BOOL render, BOOL output_needed,
                                          DWORD output_type_count, const GUID* output_types, const REGPINMEDIUM*,
                                          const CLSID*) {
  // *result is cleared first so it is null on every later failure.
  if (!result) return E_POINTER;
  *result = nullptr;
  // A count with a null array is rejected, while a zero count with a null array is fine.
  if ((input_type_count && !input_types) || (output_type_count && !output_types)) return E_POINTER;
  MatchRequest request;
  request.exact = exact_match != FALSE;
  request.merit = merit;
  request.input_needed = input_needed != FALSE;
  request.render = render != FALSE;
  request.output_needed = output_needed != FALSE;
  // Types come as pairs: major, minor.
  for (DWORD i = 0; i < input_type_count; ++i) request.input_types.emplace_back(input_types[2 * i], input_types[2 * i + 1]);
  for (DWORD i = 0; i < output_type_count; ++i)
    request.output_types.emplace_back(output_types[2 * i], output_types[2 * i + 1]);
  std::vector<qbx::com::ComPtr<IMoniker>> monikers;
  for (const auto& f : match_filters(request)) {
    auto* m = new (std::nothrow) FilterMoniker(f.clsid, f.name);
    // A failed allocation returns before any enumerator is made, leaving *result null.
    if (!m) return E_OUTOFMEMORY;
    monikers.push_back(qbx::com::ComPtr<IMoniker>::adopt(m));
  }
  // The enumerator takes ownership of the moniker list; an empty match still yields a valid, empty
  // enumerator.
  auto* list = MonikerList::create(std::move(monikers));
  if (!list) return E_OUTOFMEMORY;
  *result = list;
  return S_OK;
}

}  // namespace qbx::dshow
