#pragma once
// Arguments of IDispatch::Invoke for objects that dispatch from a static name table:
// positional, first argument first, converted to the member's type.
#include <string>

#include "platform/com/dispatch.h"

namespace qbx::control {

// Argument `index` (0 = the first) converted to vt into *out (cleared by the caller).
// DISP_E_BADPARAMCOUNT when it is missing, DISP_E_TYPEMISMATCH when it does not convert.
HRESULT dispatch_arg(const DISPPARAMS* params, UINT index, VARTYPE vt, VARIANT* out);
HRESULT dispatch_arg_text(const DISPPARAMS* params, UINT index, std::string* out);
HRESULT dispatch_arg_long(const DISPPARAMS* params, UINT index, LONG* out);
// The value of a property put (the named DISPID_PROPERTYPUT argument).
HRESULT dispatch_put_value(const DISPPARAMS* params, VARTYPE vt, VARIANT* out);

// Results.
void result_long(VARIANT* result, LONG value);
void result_short(VARIANT* result, SHORT value);
void result_text(VARIANT* result, const std::string& text);

}  // namespace qbx::control
