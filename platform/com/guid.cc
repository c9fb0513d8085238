/*
 * Text forms of GUIDs for the COM string calls: guid_to_string writes the 38-character braced
 * form, the StringFrom calls widen it to UTF-16, and CLSIDFromString narrows its input to UTF-8,
 * insists on the braces and leaves the hex digits to parse_guid.
 */
#include "platform/com/guid.h"

#include <cstdio>

#include "platform/base/text.h"
#include "platform/com/memory.h"

namespace qbx::com {

std::string guid_to_string(const GUID& g) {
  // The 38 characters plus the terminating zero fit in 40.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", unsigned(g.Data1),
                unsigned(g.Data2), unsigned(g.Data3), g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4],
                g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

}  // namespace qbx::com

int StringFromGUID2(REFGUID guid, LPOLESTR out, int cch) {
  if (!out || cch < 39) return 0;
  std::string text = qbx::com::guid_to_string(guid);
  // Every character is ASCII, so widening byte by byte gives the exact UTF-16 text.
  for (int i = 0; i < 38; ++i) out[i] = char16_t(text[std::size_t(i)]);
  out[38] = 0;
  return 39;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* out) {
  if (!out) return E_INVALIDARG;
  *out = static_cast<LPOLESTR>(CoTaskMemAlloc(39 * sizeof(OLECHAR)));
  if (!*out) return E_OUTOFMEMORY;
  StringFromGUID2(clsid, *out, 39);
  return S_OK;
}

HRESULT StringFromIID(REFIID iid, LPOLESTR* out) { return StringFromCLSID(iid, out); }

HRESULT CLSIDFromString(LPCOLESTR text, LPCLSID out) {
  if (!out) return E_INVALIDARG;
  if (!text) {
    *out = CLSID_NULL;
    return S_OK;
  }
  std::u16string_view wide(text);
  std::string narrow = qbx::base::utf16_to_utf8(wide);
  // Windows wants the braces here.
  if (narrow.size() != 38 || narrow.front() != '{') return CO_E_CLASSSTRING;
  auto g = qbx::com::parse_guid(narrow);
  if (!g) return CO_E_CLASSSTRING;
  *out = *g;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, LPIID out) {
  HRESULT hr = CLSIDFromString(text, out);
  // Same parse; only the bad-text code differs, E_INVALIDARG instead of CO_E_CLASSSTRING.
  return hr == CO_E_CLASSSTRING ? E_INVALIDARG : hr;
}
