/*
 * Declares the ids, the dispatch interface IQbxThumb and the CQbxThumb class. The class joins
 * CUnknown's aggregation-aware reference counting with the IQbxThumb, IOleObject, IViewObject and
 * IPersistPropertyBag interfaces, all implemented in qbx_thumb.cc.
 */
#pragma once
// QbxThumb: shows a media file's thumbnail, a bitmap beside the file, or a default bitmap.
#include <optional>

#include "platform/com/persist.h"
#include "platform/com/server.h"
#include "platform/control/control.h"

// GetClassID, the factory table and registration all use this CLSID, and the tests look for its
// registry key by this exact string.
inline constexpr CLSID CLSID_QbxThumb = qbx::com::guid("{41294766-9291-4B99-9701-D8381196D720}");
// Registration receives these last ids, yet the tests expect no TypeLib or Interface key for them
// after registering.
inline constexpr GUID LIBID_QUORVALETHUMBLib = qbx::com::guid("{461DA9EF-00A3-4F18-9DC6-10E52CC459C2}");
inline constexpr IID IID_IQbxThumb = qbx::com::guid("{C8CFFCDC-CBEE-4526-B119-E7A3418BA123}");
inline constexpr IID DIID__IQbxThumbEvents = qbx::com::guid("{3BCED706-952E-4A58-B536-56032EC5CE14}");

// Scripting callers reach these methods through Invoke by DISPID; only vtable callers see this
// order.
struct IQbxThumb : public IDispatch {
  virtual HRESULT put_BackColor(OLE_COLOR clr) = 0;
  virtual HRESULT get_BackColor(OLE_COLOR* pclr) = 0;
  virtual HRESULT get_m_oleclrBackground(OLE_COLOR* pVal) = 0;
  virtual HRESULT put_m_oleclrBackground(OLE_COLOR newVal) = 0;
  virtual HRESULT setFile(BSTR strFilePath) = 0;
  virtual HRESULT setDefault(BSTR strDefaultFile, BSTR strMediaFile) = 0;
};
QBX_DECLARE_IID(IQbxThumb, IID_IQbxThumb);

class CQbxThumb final : public CUnknown,
                        public IQbxThumb,
                        public IOleObject,
                        public IViewObject,
                        public IPersistPropertyBag {
 public:
  // This is the factory's creation entry, needed because the constructor is private.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CQbxThumb() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IDispatch
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) override;
  // IQbxThumb
  HRESULT put_BackColor(OLE_COLOR clr) override;
  HRESULT get_BackColor(OLE_COLOR* pclr) override;
  HRESULT get_m_oleclrBackground(OLE_COLOR* pVal) override;
  HRESULT put_m_oleclrBackground(OLE_COLOR newVal) override;
  HRESULT setFile(BSTR strFilePath) override;
  HRESULT setDefault(BSTR strDefaultFile, BSTR strMediaFile) override;
  // IOleObject
  HRESULT SetClientSite(IOleClientSite* site) override;
  HRESULT GetClientSite(IOleClientSite** site) override;
  HRESULT GetMiscStatus(DWORD aspect, DWORD* status) override;
  // IViewObject
  HRESULT Draw(DWORD aspect, cairo_t* cr, const RECTL* bounds) override;
  // IPersistPropertyBag
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT InitNew() override;
  HRESULT Load(IPropertyBag* bag, IErrorLog* error_log) override;
  HRESULT Save(IPropertyBag* bag, BOOL clear_dirty, BOOL save_all_properties) override;

 private:
  explicit CQbxThumb(LPUNKNOWN outer);
  // Stays empty until setFile or setDefault loads a picture; Draw tests it to choose between the
  // bitmap and the background fill.
  std::optional<qbx::gdi::Bitmap> m_bitmap;
  // Set by put_BackColor and returned by get_BackColor.
  OLE_COLOR m_clrBackColor = 0;
  // The control holds a counted reference here, released when the site is replaced and in the
  // destructor.
  IOleClientSite* m_site = nullptr;
};
