#pragma once
// What a container and its controls say to each other: the site (ambient properties are
// asked through its IDispatch), the control's object (it is given the site) and its view
// (it draws into a Cairo image at the bounds the container chooses).
#include "platform/com/dispatch.h"
#include "platform/control/ole_color.h"

typedef struct _cairo cairo_t;

inline constexpr IID IID_IOleClientSite = qbx::com::guid("{00000118-0000-0000-C000-000000000046}");
inline constexpr IID IID_IOleObject = qbx::com::guid("{00000112-0000-0000-C000-000000000046}");
inline constexpr IID IID_IViewObject = qbx::com::guid("{0000010D-0000-0000-C000-000000000046}");

constexpr DISPID DISPID_AMBIENT_BACKCOLOR = -701;
constexpr DISPID DISPID_BACKCOLOR = -501;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD OLEMISC_CONTROL_STATUS = 0x20191;

struct RECTL {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

// The container's side; ambient properties are its IDispatch's property gets.
struct IOleClientSite : public IUnknown {
  virtual HRESULT SaveObject() = 0;
};

// The control's side of the container: only what the controls here need.
struct IOleObject : public IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* site) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** site) = 0;
  virtual HRESULT GetMiscStatus(DWORD aspect, DWORD* status) = 0;
};

// Drawing into an image surface (a Windows device context).
struct IViewObject : public IUnknown {
  virtual HRESULT Draw(DWORD aspect, cairo_t* cr, const RECTL* bounds) = 0;
};

QBX_DECLARE_IID(IOleClientSite, IID_IOleClientSite);
QBX_DECLARE_IID(IOleObject, IID_IOleObject);
QBX_DECLARE_IID(IViewObject, IID_IViewObject);

namespace qbx::control {

// The site's ambient property, or false when there is no site or it does not answer.
bool ambient_property(IOleClientSite* site, DISPID id, VARIANT* value);
// The ambient property as a colour (OLE_COLOR translated).
bool ambient_color(IOleClientSite* site, DISPID id, gdi::ColorRef* out);

// Fills bounds with c.
void fill_bounds(cairo_t* cr, const RECTL& bounds, gdi::ColorRef c);
// Copies src unscaled with its top left at the bounds' top left, clipped to the bounds.
void draw_bitmap(cairo_t* cr, const RECTL& bounds, const gdi::Bitmap& src);

}  // namespace qbx::control
