/*
 * Provides the container-side helpers that controls use: reading an ambient property through the
 * site's IDispatch, turning that property into a colour, and painting into a Cairo context within
 * given bounds. ambient_color is built on ambient_property plus a VT_I4 conversion and
 * OleTranslateColor. Both drawing helpers use the SOURCE operator inside save/restore, and both do
 * nothing for empty bounds.
 */
#include "platform/control/control.h"

#include <cairo.h>

#include <algorithm>

namespace qbx::control {

bool ambient_property(IOleClientSite* site, DISPID id, VARIANT* value) {
  if (!site || !value) return false;
  IDispatch* disp = nullptr;
  // The site's IDispatch reference is held only for the single Invoke and is released right after
  // it.
  if (FAILED(site->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp) return false;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  // value is initialised before Invoke so that it can be cleared on failure; on success the caller
  // owns whatever it holds and must clear it.
  VariantInit(value);
  const HRESULT hr = disp->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr, nullptr);
  disp->Release();
  if (FAILED(hr)) {
    VariantClear(value);
    return false;
  }
  return true;
}

bool ambient_color(IOleClientSite* site, DISPID id, gdi::ColorRef* out) {
  VARIANT v;
  if (!ambient_property(site, id, &v)) return false;
  VARIANT as_long;
  VariantInit(&as_long);
  // Converting to VT_I4 accepts a colour given as any number or as numeric text; for example,
  // VT_I4 0x80000010 becomes system colour 16.
  const HRESULT hr = VariantChangeType(&as_long, &v, 0, VT_I4);
  VariantClear(&v);
  if (FAILED(hr)) return false;
  // as_long only ever holds a number, so it needs no clear.
  return SUCCEEDED(OleTranslateColor(static_cast<OLE_COLOR>(as_long.lVal), nullptr, out));
}

void fill_bounds(cairo_t* cr, const RECTL& b, gdi::ColorRef c) {
  if (!cr || b.right <= b.left || b.bottom <= b.top) return;
  cairo_save(cr);
  // SOURCE replaces the target pixels instead of blending with them, and save/restore hand the
  // caller back its own operator and source.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgb(cr, gdi::red_of(c) / 255.0, gdi::green_of(c) / 255.0, gdi::blue_of(c) / 255.0);
  cairo_rectangle(cr, b.left, b.top, b.right - b.left, b.bottom - b.top);
  cairo_fill(cr);
  cairo_restore(cr);
}

void draw_bitmap(cairo_t* cr, const RECTL& b, const gdi::Bitmap& src) {
  if (!cr || b.right <= b.left || b.bottom <= b.top) return;
  // Clipping is done by copying only the overlap: a 4x4 bitmap drawn into 3x3 bounds makes a 3x3
  // surface.
  const int w = std::min<long>(src.width(), b.right - b.left);
  const int h = std::min<long>(src.height(), b.bottom - b.top);
  // Our bitmaps are B, G, R, unused: Cairo's RGB24 in memory on little-endian.
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
  if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(s);
    return;
  }
  // The surface is flushed before its memory is written directly and marked dirty afterwards, so
  // that Cairo sees the new pixels.
  cairo_surface_flush(s);
  unsigned char* dst = cairo_image_surface_get_data(s);
  const int dst_stride = cairo_image_surface_get_stride(s);
  for (int y = 0; y < h; ++y) {
    const std::uint8_t* in = src.row(y);
    auto* out = reinterpret_cast<std::uint32_t*>(dst + static_cast<std::size_t>(y) * dst_stride);
    for (int x = 0; x < w; ++x) {
      const std::uint8_t* p = in + static_cast<std::size_t>(x) * 4;
      // Each input pixel is read as B, G, R, unused and packed as 0xFFRRGGBB; the bytes 30, 20, 10
      // become 0xFF0A141E.
      out[x] = 0xFF000000u | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }
  }
  cairo_surface_mark_dirty(s);
  cairo_save(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  // The surface's origin sits at the bounds' top left, and the rectangle limits the fill to the w
  // x h pixels that were copied.
  cairo_set_source_surface(cr, s, b.left, b.top);
  cairo_rectangle(cr, b.left, b.top, w, h);
  cairo_fill(cr);
  cairo_restore(cr);
  cairo_surface_destroy(s);
}

}  // namespace qbx::control
