/*
 * Implements the VARIANT lifecycle and conversions on top of the BSTR and IUnknown helpers.
 * VariantInit zeroes a variant, and VariantClear frees its string or releases its interface before
 * re-initialising it. VariantCopy and VariantChangeType both build a complete result in a local
 * variant first, then clear dest, then store the result, so a failure before that point leaves
 * dest untouched. VariantChangeType reads every source as a double (parsing BSTR text) and then
 * range-checks and stores that double in the target type.
 */
#include "platform/com/variant.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/com/unknown.h"

namespace {

// These are the types whose payload lives in the union and needs no freeing or release, so clear
// and copy can handle them as plain bytes.
bool is_plain_number(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_I2: case VT_I4: case VT_I8: case VT_INT: case VT_UI1: case VT_UI2:
    case VT_UI4: case VT_UI8: case VT_UINT: case VT_R4: case VT_R8: case VT_BOOL: case VT_ERROR:
    case VT_DATE:
      return true;
    default:
      return false;
  }
}

bool known(VARTYPE vt) {
  return vt == VT_EMPTY || vt == VT_NULL || vt == VT_BSTR || vt == VT_UNKNOWN || vt == VT_DISPATCH ||
         is_plain_number(vt);
}

// The number a variant holds; false when it is no number.
bool as_double(const VARIANT& v, double& out) {
  switch (v.vt) {
    case VT_I1: out = v.cVal; return true;
    case VT_I2: out = v.iVal; return true;
    case VT_I4: case VT_INT: out = v.lVal; return true;
    case VT_I8: out = double(v.llVal); return true;
    case VT_UI1: out = v.bVal; return true;
    case VT_UI2: out = v.uiVal; return true;
    case VT_UI4: case VT_UINT: out = v.ulVal; return true;
    case VT_UI8: out = double(v.ullVal); return true;
    case VT_R4: out = v.fltVal; return true;
    case VT_R8: case VT_DATE: out = v.dblVal; return true;
    // Any nonzero boolVal reads as -1, so VARIANT_TRUE becomes -1.0, and an empty variant reads as
    // 0.
    case VT_BOOL: out = v.boolVal ? -1 : 0; return true;
    case VT_EMPTY: out = 0; return true;
    default: return false;
  }
}

}  // namespace

void VariantInit(VARIANT* v) {
  if (!v) return;
  std::memset(v, 0, sizeof *v);
  v->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  // A VT_BYREF variant does not own what it points to, so it is reset without freeing anything;
  // any other unknown type is refused and left as it was.
  if (!known(v->vt) && !(v->vt & VT_BYREF)) return DISP_E_BADVARTYPE;
  if (v->vt == VT_BSTR) SysFreeString(v->bstrVal);
  if ((v->vt == VT_UNKNOWN || v->vt == VT_DISPATCH) && v->punkVal) v->punkVal->Release();
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  if (!known(source->vt)) return DISP_E_BADVARTYPE;
  // Copying onto itself must stop here, because clearing dest would free the very string that is
  // being copied.
  if (dest == source) return S_OK;
  // The copy is completed first (a fresh string and an extra reference), so a failed allocation
  // returns before dest is touched.
  VARIANT copy = *source;
  if (source->vt == VT_BSTR && source->bstrVal) {
    copy.bstrVal = SysAllocStringLen(source->bstrVal, SysStringLen(source->bstrVal));
    if (!copy.bstrVal) return E_OUTOFMEMORY;
  }
  if ((source->vt == VT_UNKNOWN || source->vt == VT_DISPATCH) && source->punkVal) source->punkVal->AddRef();
  HRESULT hr = VariantClear(dest);
  // If dest cannot be cleared, the fresh string and the extra reference are dropped through a
  // scratch variant so that nothing leaks.
  if (FAILED(hr)) {
    VARIANT undo = copy;
    VariantClear(&undo);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT, VARTYPE vt) {
  if (!dest || !source) return E_INVALIDARG;
  // Identical types are copied as they are, which also covers types that the conversions below do
  // not handle, such as VT_DISPATCH to VT_DISPATCH.
  if (source->vt == vt) return VariantCopy(dest, source);
  VARIANT out;
  VariantInit(&out);
  out.vt = vt;
  double number = 0;
  if (source->vt == VT_BSTR) {
    std::string text = qbx::com::bstr_to_utf8(source->bstrVal);
    char* end = nullptr;
    errno = 0;
    number = std::strtod(text.c_str(), &end);
    // The whole text must parse: "12" gives 12, while "12x", "" or text outside the range of a
    // double give DISP_E_TYPEMISMATCH.
    if (text.empty() || *end || errno) return DISP_E_TYPEMISMATCH;
  } else if (!as_double(*source, number)) {
    return DISP_E_TYPEMISMATCH;
  }
  auto fits = [&](double lo, double hi) { return number >= lo && number <= hi; };
  switch (vt) {
    case VT_BSTR: {
      char buf[64];
      // Floating sources keep 15 significant digits (2.5 becomes "2.5"); every other source prints
      // with no decimals, so 3 becomes "3" and a true BOOL becomes "-1".
      if (source->vt == VT_R4 || source->vt == VT_R8 || source->vt == VT_DATE) {
        std::snprintf(buf, sizeof buf, "%.15g", number);
      } else {
        std::snprintf(buf, sizeof buf, "%.0f", number);
      }
      out.bstrVal = qbx::com::bstr_from_utf8(buf);
      if (!out.bstrVal) return E_OUTOFMEMORY;
      break;
    }
    // The range is checked before rounding, and lround rounds halves away from zero: 32767.4 fits
    // and gives 32767, 2.5 gives 3, and 32767.6 is refused as an overflow.
    case VT_I2: if (!fits(-32768, 32767)) return DISP_E_OVERFLOW; out.iVal = SHORT(std::lround(number)); break;
    case VT_I4: case VT_INT:
      if (!fits(-2147483648.0, 2147483647.0)) return DISP_E_OVERFLOW;
      out.lVal = LONG(std::llround(number));
      break;
    case VT_UI4: case VT_UINT:
      if (!fits(0, 4294967295.0)) return DISP_E_OVERFLOW;
      out.ulVal = ULONG(std::llround(number));
      break;
    case VT_UI1: if (!fits(0, 255)) return DISP_E_OVERFLOW; out.bVal = BYTE(std::lround(number)); break;
    case VT_I8: out.llVal = std::llround(number); break;
    case VT_R4: out.fltVal = float(number); break;
    case VT_R8: out.dblVal = number; break;
    case VT_BOOL: out.boolVal = number != 0 ? VARIANT_TRUE : VARIANT_FALSE; break;
    default: return DISP_E_TYPEMISMATCH;
  }
  // dest is cleared only once out is complete; if that clear fails, out's new string is freed
  // instead of leaking.
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&out);
    return hr;
  }
  *dest = out;
  return S_OK;
}
