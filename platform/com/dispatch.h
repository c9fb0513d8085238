/*
 * Declares a minimal IDispatch and the records its calls take. A caller maps member names to
 * DISPIDs with GetIDsOfNames, then passes such an id, DISPATCH_ flags and a DISPPARAMS to Invoke,
 * with a result VARIANT and an EXCEPINFO as out-parameters.
 */
#pragma once
// A minimal IDispatch: calls by name with positional arguments, no type information.
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

using LCID = DWORD;

// Only declared, so that GetTypeInfo can name it through a pointer without its definition.
struct ITypeInfo;

inline constexpr IID IID_IDispatch = qbx::com::guid("{00020400-0000-0000-C000-000000000046}");

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // the arguments, last one first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  void* pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct IDispatch : public IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID locale, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID locale, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID member, REFIID riid, LCID locale, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* exception, UINT* arg_error) = 0;
};
QBX_DECLARE_IID(IDispatch, IID_IDispatch);
