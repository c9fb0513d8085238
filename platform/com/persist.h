/*
 * Declarations of the persistence interfaces with their Windows IIDs. IPersistStream and
 * IPersistPropertyBag both extend IPersist, so a ComObject that lists either one answers
 * IID_IPersist only when its Bases names IPersist.
 */
#pragma once
// IPersist, IPersistStream, IPropertyBag, IErrorLog and IPersistPropertyBag.
#include "platform/com/stream.h"
#include "platform/com/variant.h"

inline constexpr IID IID_IPersist = qbx::com::guid("{0000010C-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPersistStream = qbx::com::guid("{00000109-0000-0000-C000-000000000046}");
inline constexpr IID IID_IPropertyBag = qbx::com::guid("{55272A00-42CB-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IErrorLog = qbx::com::guid("{3127CA40-446E-11CE-8135-00AA004BB851}");
inline constexpr IID IID_IPersistPropertyBag = qbx::com::guid("{37D84F60-42CB-11CE-8135-00AA004BB851}");

struct EXCEPINFO;

struct IPersist : public IUnknown {
  virtual HRESULT GetClassID(CLSID* clsid) = 0;
};

// Save's clear_dirty, when true, asks the object to reset what IsDirty reports.
struct IPersistStream : public IPersist {
  virtual HRESULT IsDirty() = 0;
  virtual HRESULT Load(IStream* stream) = 0;
  virtual HRESULT Save(IStream* stream, BOOL clear_dirty) = 0;
  virtual HRESULT GetSizeMax(ULARGE_INTEGER* size) = 0;
};

struct IErrorLog : public IUnknown {
  virtual HRESULT AddError(LPCOLESTR property_name, EXCEPINFO* info) = 0;
};

// Properties are named by UTF-16 strings and carried as VARIANTs; Read may report its failures to
// the error log.
struct IPropertyBag : public IUnknown {
  virtual HRESULT Read(LPCOLESTR property_name, VARIANT* value, IErrorLog* error_log) = 0;
  virtual HRESULT Write(LPCOLESTR property_name, VARIANT* value) = 0;
};

struct IPersistPropertyBag : public IPersist {
  virtual HRESULT InitNew() = 0;
  virtual HRESULT Load(IPropertyBag* bag, IErrorLog* error_log) = 0;
  virtual HRESULT Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all_properties) = 0;
};

// These tie each interface to its IID for ComObject's qbx_iid_of lookup; IErrorLog gets no such
// declaration here.
QBX_DECLARE_IID(IPersist, IID_IPersist);
QBX_DECLARE_IID(IPersistStream, IID_IPersistStream);
QBX_DECLARE_IID(IPropertyBag, IID_IPropertyBag);
QBX_DECLARE_IID(IPersistPropertyBag, IID_IPersistPropertyBag);
