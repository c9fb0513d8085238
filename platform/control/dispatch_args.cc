/*
 * Reads IDispatch::Invoke arguments by their position from the first argument, and fills Invoke
 * results. Each reader goes through dispatch_arg, which reverses the index (because rgvarg holds
 * the arguments last-first) and converts with VariantChangeType. The result writers overwrite the
 * variant without clearing what it held.
 */
#include "platform/control/dispatch_args.h"

namespace qbx::control {

HRESULT dispatch_arg(const DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT* out) {
  if (!params || index >= params->cArgs || !params->rgvarg) return DISP_E_BADPARAMCOUNT;
  VariantInit(out);
  // With cArgs 2, index 0 reads rgvarg[1] and index 1 reads rgvarg[0].
  const VARIANT* in = &params->rgvarg[params->cArgs - 1 - index];
  if (FAILED(VariantChangeType(out, in, 0, vt))) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

HRESULT dispatch_arg_text(const DISPPARAMS* params, UINT index, std::string* out) {
  VARIANT v;
  const HRESULT hr = dispatch_arg(params, index, VT_BSTR, &v);
  if (FAILED(hr)) return hr;
  *out = com::bstr_to_utf8(v.bstrVal);
  // The converted string is freed once its text has been copied into out.
  VariantClear(&v);
  return S_OK;
}

HRESULT dispatch_arg_long(const DISPPARAMS* params, UINT index, LONG* out) {
  VARIANT v;
  const HRESULT hr = dispatch_arg(params, index, VT_I4, &v);
  if (FAILED(hr)) return hr;
  *out = v.lVal;
  return S_OK;
}

HRESULT dispatch_put_value(const DISPPARAMS* params, VARTYPE vt, VARIANT* out) {
  // A property put's value is rgvarg[0], and it is accepted only when the first named argument is
  // DISPID_PROPERTYPUT.
  if (!params || params->cArgs < 1 || params->cNamedArgs < 1 || !params->rgdispidNamedArgs ||
      params->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
    return DISP_E_PARAMNOTFOUND;
  VariantInit(out);
  if (FAILED(VariantChangeType(out, &params->rgvarg[0], 0, vt))) return DISP_E_TYPEMISMATCH;
  return S_OK;
}

void result_long(VARIANT* result, LONG value) {
  if (!result) return;
  VariantInit(result);
  result->vt = VT_I4;
  result->lVal = value;
}

void result_short(VARIANT* result, SHORT value) {
  if (!result) return;
  VariantInit(result);
  result->vt = VT_I2;
  result->iVal = value;
}

void result_text(VARIANT* result, const std::string& text) {
  if (!result) return;
  VariantInit(result);
  result->vt = VT_BSTR;
  // The new BSTR belongs to Invoke's caller, who must clear result.
  result->bstrVal = com::bstr_from_utf8(text);
}

}  // namespace qbx::control
