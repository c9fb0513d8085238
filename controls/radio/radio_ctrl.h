/*
 * Declares the class and interface identifiers together with two COM classes: the control, which
 * serves dispatch calls, client-site handling, drawing, property-bag persistence and page listing,
 * and its property page. Both classes derive from CUnknown with DECLARE_IUNKNOWN, so interface
 * requests go through their NonDelegatingQueryInterface. Constructors are private, so instances
 * come only from CreateInstance. The scriptable methods take and return std::string and plain
 * integers, which Invoke converts from and to dispatch arguments.
 */
#pragma once
// QuorvaleRadio: adds internet-radio stations from playlist links and lists the station
// files of the shared radio folder.
#include <string>

#include "platform/com/page_dialog.h"
#include "platform/com/persist.h"
#include "platform/com/property_pages.h"
#include "platform/com/server.h"
#include "platform/control/control.h"

inline constexpr CLSID CLSID_QbxRadio_MFCCtrl = qbx::com::guid("{6125F940-9D89-4086-88F1-59FF4ABF1CB3}");
inline constexpr CLSID CLSID_QbxRadio_MFCPropPage = qbx::com::guid("{CD5FBD2E-5BC0-47F1-87A8-B739C74FC0D2}");
inline constexpr IID DIID__DQbxRadio_MFC = qbx::com::guid("{4F3158A2-2FEF-47C0-BE5E-9CE720E7AB52}");
inline constexpr IID DIID__DQbxRadio_MFCEvents = qbx::com::guid("{A6422100-5450-4F48-8AE0-719D6268B7FB}");
inline constexpr GUID LIBID_QbxRadio_MFCLib = qbx::com::guid("{5F3613E2-5379-455A-945F-0A8E6F677AC2}");
inline constexpr GUID CATID_SafeForScripting = qbx::com::guid("{7DD95801-9882-11CF-9FA9-00AA006C42C4}");
inline constexpr GUID CATID_SafeForInitializing = qbx::com::guid("{7DD95802-9882-11CF-9FA9-00AA006C42C4}");

class CQbxRadio_MFCCtrl final : public CUnknown,
                                public IDispatch,
                                public IOleObject,
                                public IViewObject,
                                public IPersistPropertyBag,
                                public ISpecifyPropertyPages {
 public:
  // Builds an instance with nothrow new; on failure it returns null and sets *phr to
  // E_OUTOFMEMORY.
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~CQbxRadio_MFCCtrl() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IDispatch (_DQbxRadio_MFC)
  HRESULT GetTypeInfoCount(UINT* count) override;
  HRESULT GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  // Handles Count as a property and every other DISPID as a method call.
  HRESULT Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                 EXCEPINFO* excep_info, UINT* arg_err) override;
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
  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // The members.
  long AddStation(const std::string& Name, const std::string& Folder, const std::string& HTMLRef, short Dialog);
  long CountFolders(const std::string& parent);
  long CountNames(const std::string& parent);
  std::string GetFolderName(const std::string& parent, short index);
  std::string GetStationName(const std::string& parent, short index);
  // Returns 0 when the link holds one of the accepted extensions, else kNoValidLink.
  short ValidateLink(const std::string& link);

 private:
  // Private, so CreateInstance is the only way to build the control.
  explicit CQbxRadio_MFCCtrl(LPUNKNOWN outer);
  // Checks one entry: the cleaned title into *name, and a code.
  int CheckEntry(const std::string& title, const std::string& link, std::string* name);
  void WriteStationFiles(const std::string& playlist, const std::string& category);

  // The Count property: the number of station files at construction, replaced by any put.
  long m_count = 0;
  // Set by a put of Count and cleared by Save when clear_dirty is given.
  bool m_modified = false;
  // A counted reference, taken in SetClientSite and released on replacement or destruction.
  IOleClientSite* m_site = nullptr;
};

// The property page "General" (dialog 200): a placeholder text and nothing to set.
class CQbxRadio_MFCPropPage final : public CUnknown, public IPropertyPage, public IPageDialog {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT) override { return S_OK; }
  HRESULT Move(LPCRECT) override { return S_OK; }
  // S_FALSE because the page holds nothing to apply.
  HRESULT IsPageDirty() override { return S_FALSE; }
  HRESULT Apply() override { return S_OK; }
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  const qbx::ui::DialogTemplate* GetTemplate() override;
  // The address of m_dialog only between Activate and Deactivate; null otherwise.
  HWND GetDialog() override { return m_active ? &m_dialog : nullptr; }
  INT_PTR Deliver(UINT, WPARAM, LPARAM) override { return 0; }

 private:
  explicit CQbxRadio_MFCPropPage(LPUNKNOWN outer) : CUnknown("QbxRadio_MFCPropPage", outer) {}
  ~CQbxRadio_MFCPropPage() override;

  IPropertyPageSite* m_site = nullptr;
  // The count passed to SetObjects; the objects themselves are not kept.
  ULONG m_objects = 0;
  bool m_active = false;
  // Reset by each Activate; its address serves as the page's dialog handle.
  HWND__ m_dialog;
};
