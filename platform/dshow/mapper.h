#pragma once
// The filter mapper (CLSID_FilterMapper2): the filters registered by DllRegisterServer
// (server.h gives the keys), matched by their pins' types. Its monikers give the property
// bag with FriendlyName and CLSID, and create the filter.
#include <string>
#include <vector>

#include "platform/dshow/amfilter.h"

namespace qbx::dshow {

struct RegisteredPin {
  std::string name;
  bool output = false;
  bool rendered = false;
  std::vector<std::pair<GUID, GUID>> types;  // major, minor
};

struct RegisteredFilter {
  CLSID clsid{};
  std::string name;
  DWORD merit = 0;
  std::vector<RegisteredPin> pins;
};

// Every filter of the legacy filter category, as registered.
std::vector<RegisteredFilter> registered_filters();

struct MatchRequest {
  bool exact = false;
  DWORD merit = 0;  // lowest merit taken
  bool input_needed = false;
  std::vector<std::pair<GUID, GUID>> input_types;  // any one of them
  bool render = false;
  bool output_needed = false;
  std::vector<std::pair<GUID, GUID>> output_types;
};

// The matching filters, highest merit first (registration order among equals).
std::vector<RegisteredFilter> match_filters(const MatchRequest& request);

class FilterMapper : public CUnknown, public IFilterMapper2 {
 public:
  FilterMapper(LPUNKNOWN unk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT CreateCategory(REFCLSID, DWORD, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT UnregisterFilter(const CLSID*, LPCOLESTR, REFCLSID) override { return E_NOTIMPL; }
  HRESULT RegisterFilter(REFCLSID, LPCWSTR, IMoniker**, const CLSID*, LPCOLESTR, const REGFILTER2*) override {
    return E_NOTIMPL;
  }
  HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exact_match, DWORD merit, BOOL input_needed,
                              DWORD input_type_count, const GUID* input_types, const REGPINMEDIUM* input_medium,
                              const CLSID* input_category, BOOL render, BOOL output_needed, DWORD output_type_count,
                              const GUID* output_types, const REGPINMEDIUM* output_medium,
                              const CLSID* output_category) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
};

}  // namespace qbx::dshow
