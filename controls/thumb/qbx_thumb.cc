/*
 * Implements the QbxThumb control, which holds one optional bitmap and draws it. setFile fills the
 * bitmap from a 128x96 shell thumbnail of a media file. setDefault fills it from a .BMP beside the
 * media file or from a fallback file, both found without regard to letter case. Draw paints the
 * bitmap, or else fills the area with the container's ambient background colour taken through the
 * stored client site. IDispatch is written by hand over a fixed name table with no type
 * information, and property-bag persistence stores only a version number.
 */
#include "controls/thumb/qbx_thumb.h"

#include <new>
#include <string>

#include "platform/base/ci_path.h"
#include "platform/com/runtime.h"
#include "platform/control/dispatch_args.h"
#include "platform/control/property_bag.h"
#include "platform/gdi/bmp.h"
#include "platform/shell/thumbnail.h"

namespace {

// The box handed to extract_thumbnail; the tests expect the picture scaled to fit inside it with
// its aspect ratio kept.
constexpr int kThumbWidth = 128;
constexpr int kThumbHeight = 96;
// Save writes this and Load checks it; no other property is persisted.
constexpr DWORD kPropertyVersion = qbx::control::make_version(1, 0);

constexpr DISPID kDispBackground = 1;
constexpr DISPID kDispSetFile = 2;
constexpr DISPID kDispSetDefault = 3;

// GetIDsOfNames resolves against this table, and Invoke must handle the same ids. BackColor uses
// the standard DISPID_BACKCOLOR; the others use private ids 1 to 3.
constexpr qbx::com::DispatchName kNames[] = {
    {u"BackColor", DISPID_BACKCOLOR},
    {u"m_oleclrBackground", kDispBackground},
    {u"setFile", kDispSetFile},
    {u"setDefault", kDispSetDefault},
};

// folder + name, with the name matched on disk without regard to letter case.
std::string find_ci(const std::string& path) {
  // For example, "/a/B.bmp" resolves "B.bmp" in "/a", "/x" resolves "x" in "/", and a bare name is
  // looked up in ".".
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return qbx::base::resolve_ci(".", path);
  return qbx::base::resolve_ci(slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1));
}

// The media file's path with its extension replaced by ".BMP".
std::string beside_bitmap(const std::string& media) {
  const auto slash = media.rfind('/');
  const auto dot = media.rfind('.');
  // A dot counts only after the last slash: "/m/clip.mpg" gives "/m/clip.BMP", but "/d.v2/clip"
  // gives "/d.v2/clip.BMP".
  const bool has_ext = dot != std::string::npos && (slash == std::string::npos || dot > slash);
  return (has_ext ? media.substr(0, dot) : media) + ".BMP";
}

}  // namespace

// Each instance initialises COM once, and the destructor balances it with CoUninitialize.
CQbxThumb::CQbxThumb(LPUNKNOWN outer) : CUnknown("QbxThumb", outer) { CoInitialize(nullptr); }

CQbxThumb::~CQbxThumb() {
  // The site is released before CoUninitialize, while COM is still initialised for this instance.
  if (m_site) m_site->Release();
  m_bitmap.reset();
  CoUninitialize();
}

// The constructor is private, so this factory is the only way to create the control. *phr is
// written only on allocation failure.
CUnknown* CQbxThumb::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* obj = new (std::nothrow) CQbxThumb(outer);
  if (!obj && phr) *phr = E_OUTOFMEMORY;
  return obj;
}

HRESULT CQbxThumb::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // IQbxThumb derives from IDispatch, so one pointer serves both ids. IPersist below is answered
  // the same way by IPersistPropertyBag.
  if (riid == IID_IQbxThumb || riid == IID_IDispatch) return GetInterface(static_cast<IQbxThumb*>(this), object);
  if (riid == IID_IOleObject) return GetInterface(static_cast<IOleObject*>(this), object);
  if (riid == IID_IViewObject) return GetInterface(static_cast<IViewObject*>(this), object);
  if (riid == IID_IPersistPropertyBag || riid == IID_IPersist)
    return GetInterface(static_cast<IPersistPropertyBag*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CQbxThumb::GetTypeInfoCount(UINT* count) {
  // Reporting zero type infos matches GetTypeInfo's E_NOTIMPL; callers must use GetIDsOfNames and
  // Invoke.
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CQbxThumb::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

HRESULT CQbxThumb::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  return qbx::com::dispatch_ids_of_names(kNames, std::size(kNames), names, count, ids);
}

HRESULT CQbxThumb::Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                          UINT*) {
  using namespace qbx::control;
  // The standard and private colour ids share this path. A put is accepted only after the argument
  // converts to VT_I4.
  if (id == DISPID_BACKCOLOR || id == kDispBackground) {
    if (flags & DISPATCH_PROPERTYPUT) {
      VARIANT v;
      const HRESULT hr = dispatch_put_value(params, VT_I4, &v);
      if (FAILED(hr)) return hr;
      return id == DISPID_BACKCOLOR ? put_BackColor(static_cast<OLE_COLOR>(v.lVal))
                                    : put_m_oleclrBackground(static_cast<OLE_COLOR>(v.lVal));
    }
    // A call with neither a put nor a get flag on a property is refused as a missing member.
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    OLE_COLOR c = 0;
    const HRESULT hr = id == DISPID_BACKCOLOR ? get_BackColor(&c) : get_m_oleclrBackground(&c);
    // The result is written only when the getter succeeded.
    if (SUCCEEDED(hr)) result_long(result, static_cast<LONG>(c));
    return hr;
  }
  // setFile and setDefault are methods, so they are reached only with DISPATCH_METHOD.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  VARIANT a;
  VARIANT b;
  if (id == kDispSetFile) {
    HRESULT hr = dispatch_arg(params, 0, VT_BSTR, &a);
    if (FAILED(hr)) return hr;
    hr = setFile(a.bstrVal);
    // Frees the BSTR held in the converted argument after the call has used it.
    VariantClear(&a);
    return hr;
  }
  if (id == kDispSetDefault) {
    HRESULT hr = dispatch_arg(params, 0, VT_BSTR, &a);
    if (FAILED(hr)) return hr;
    hr = dispatch_arg(params, 1, VT_BSTR, &b);
    // If the second argument fails, the first is freed before returning.
    if (FAILED(hr)) {
      VariantClear(&a);
      return hr;
    }
    hr = setDefault(a.bstrVal, b.bstrVal);
    VariantClear(&a);
    VariantClear(&b);
    return hr;
  }
  return DISP_E_MEMBERNOTFOUND;
}

HRESULT CQbxThumb::put_BackColor(OLE_COLOR clr) {
  // Only get_BackColor reads this value. Draw takes its fill colour from the container's ambient
  // property.
  m_clrBackColor = clr;
  return S_OK;
}

HRESULT CQbxThumb::get_BackColor(OLE_COLOR* pclr) {
  if (!pclr) return E_POINTER;
  *pclr = m_clrBackColor;
  return S_OK;
}

// The property is a placeholder: it keeps nothing and reads as 0.
HRESULT CQbxThumb::get_m_oleclrBackground(OLE_COLOR* pVal) {
  if (pVal) *pVal = 0;
  return S_OK;
}

HRESULT CQbxThumb::put_m_oleclrBackground(OLE_COLOR) { return S_OK; }

HRESULT CQbxThumb::setFile(BSTR strFilePath) {
  auto thumb = qbx::shell::extract_thumbnail(qbx::com::bstr_to_utf8(strFilePath), kThumbWidth, kThumbHeight);
  // If no thumbnail can be made, the previous bitmap stays and the call still reports S_OK; the
  // tests rely on both.
  if (thumb) m_bitmap = std::move(*thumb);
  return S_OK;
}

HRESULT CQbxThumb::setDefault(BSTR strDefaultFile, BSTR strMediaFile) {
  // The bitmap is cleared first, so if neither file loads, Draw falls back to the background. The
  // bitmap beside the media file wins over the default: "/w/media/clip.mpg" tries
  // "/w/media/clip.BMP", which also matches clip.bmp on disk.
  m_bitmap.reset();
  const std::string media = qbx::com::bstr_to_utf8(strMediaFile);
  if (!media.empty()) {
    auto beside = qbx::gdi::load_bmp(find_ci(beside_bitmap(media)));
    if (beside) {
      m_bitmap = std::move(*beside);
      return S_OK;
    }
  }
  const std::string fallback = qbx::com::bstr_to_utf8(strDefaultFile);
  if (!fallback.empty()) {
    auto def = qbx::gdi::load_bmp(find_ci(fallback));
    if (def) m_bitmap = std::move(*def);
  }
  return S_OK;
}

HRESULT CQbxThumb::SetClientSite(IOleClientSite* site) {
  // AddRef comes before Release, so passing the current site again cannot drop its count to zero.
  if (site) site->AddRef();
  if (m_site) m_site->Release();
  m_site = site;
  return S_OK;
}

HRESULT CQbxThumb::GetClientSite(IOleClientSite** site) {
  if (!site) return E_POINTER;
  *site = m_site;
  if (m_site) m_site->AddRef();
  return S_OK;
}

HRESULT CQbxThumb::GetMiscStatus(DWORD aspect, DWORD* status) {
  if (!status) return E_POINTER;
  *status = aspect == DVASPECT_CONTENT ? OLEMISC_CONTROL_STATUS : 0;
  return S_OK;
}

HRESULT CQbxThumb::Draw(DWORD, cairo_t* cr, const RECTL* bounds) {
  if (!cr || !bounds) return E_POINTER;
  // A held bitmap is drawn over the bounds.
  if (m_bitmap) {
    qbx::control::draw_bitmap(cr, *bounds, *m_bitmap);
    return S_OK;
  }
  qbx::gdi::ColorRef back = 0;
  // With no bitmap, the area is filled only if the site supplies an ambient back colour; otherwise
  // nothing is drawn and S_OK is still returned.
  if (qbx::control::ambient_color(m_site, DISPID_AMBIENT_BACKCOLOR, &back)) qbx::control::fill_bounds(cr, *bounds, back);
  return S_OK;
}

HRESULT CQbxThumb::GetClassID(CLSID* clsid) {
  if (!clsid) return E_POINTER;
  *clsid = CLSID_QbxThumb;
  return S_OK;
}

HRESULT CQbxThumb::InitNew() { return S_OK; }

HRESULT CQbxThumb::Load(IPropertyBag* bag, IErrorLog*) {
  DWORD version = 0;
  // The version read back is discarded; the result only tells whether the bag matches
  // kPropertyVersion.
  return qbx::control::load_version(bag, kPropertyVersion, &version);
}

HRESULT CQbxThumb::Save(IPropertyBag* bag, BOOL, BOOL) { return qbx::control::save_version(bag, kPropertyVersion); }
