#pragma once
// A minimal IDispatch: the interface, its records, and helpers for an object that
// dispatches by a table of names and ids. No type information is offered.
#include "platform/com/unknown.h"
#include "platform/com/variant.h"

inline constexpr IID IID_IDispatch = qbx::com::guid("{00020400-0000-0000-C000-000000000046}");
inline constexpr IID IID_ITypeInfo = qbx::com::guid("{00020401-0000-0000-C000-000000000046}");

constexpr WORD DISPATCH_METHOD = 0x1;
constexpr WORD DISPATCH_PROPERTYGET = 0x2;
constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;
constexpr DISPID DISPID_UNKNOWN = -1;
constexpr DISPID DISPID_VALUE = 0;
constexpr DISPID DISPID_PROPERTYPUT = -3;
constexpr LCID LOCALE_USER_DEFAULT = 0x400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

struct EXCEPINFO {
  WORD wCode;
  WORD wReserved;
  BSTR bstrSource;
  BSTR bstrDescription;
  BSTR bstrHelpFile;
  DWORD dwHelpContext;
  PVOID pvReserved;
  HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
  SCODE scode;
};

struct DISPPARAMS {
  VARIANTARG* rgvarg;  // in reverse order: the last argument first
  DISPID* rgdispidNamedArgs;
  UINT cArgs;
  UINT cNamedArgs;
};

// Type information is never offered here; the interface is declared for its slots.
struct ITypeInfo : public IUnknown {};

struct IDispatch : public IUnknown {
  virtual HRESULT GetTypeInfoCount(UINT* count) = 0;
  virtual HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) = 0;
  virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) = 0;
  virtual HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                         EXCEPINFO* excep_info, UINT* arg_err) = 0;
};
using LPDISPATCH = IDispatch*;
QBX_DECLARE_IID(IDispatch, IID_IDispatch);

namespace qbx::com {

struct DispatchName {
  const char16_t* name;
  DISPID id;
};

// GetIDsOfNames over a table, names compared without regard to case; unknown names get
// DISPID_UNKNOWN and the call DISP_E_UNKNOWNNAME.
HRESULT dispatch_ids_of_names(const DispatchName* table, std::size_t count, LPOLESTR* names, UINT name_count,
                              DISPID* ids);

}  // namespace qbx::com
