#pragma once
// The fixed-width Windows types and COM's own basic types.
#include "platform/base/win_types.h"

using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
// Length-prefixed UTF-16 text (see bstr.h).
using BSTR = OLECHAR*;
using SCODE = LONG;
using DISPID = LONG;
using MEMBERID = DISPID;
using VARTYPE = USHORT;
using VARIANT_BOOL = SHORT;
using DATE = double;
using PROPID = ULONG;
using REFERENCE_TIME = LONGLONG;  // 100 ns units
static_assert(sizeof(OLECHAR) == 2 && sizeof(REFERENCE_TIME) == 8);

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;
