/*
 * Tests the control helpers: OLE colour translation, an ambient colour read through a stub site,
 * bitmap drawing that clips to the bounds, positional dispatch arguments, and registration. The
 * registration test points QBX_REGISTRY at a path in a temporary directory, plants keys of the
 * kind an older registration leaves, then checks what registration and unregistration keep and
 * remove.
 */
#include <cairo.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "platform/control/control.h"
#include "platform/control/dispatch_args.h"
#include "platform/control/registration.h"
#include "platform/sys/registry.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"

namespace {

using qbx::gdi::rgb;

TEST(OleColor, TranslatesColoursAndSystemIndicesRefusesTheRest) {
  // 0x8000000F is system index 15 and 0x80000005 is index 5; 0x8000001F is index 31, one past the
  // table, and high byte 0x01 is refused.
  struct Case {
    OLE_COLOR in;
    HRESULT hr;
    qbx::gdi::ColorRef out;
  } cases[] = {
      {0x00123456, S_OK, 0x00123456},
      {0x8000000F, S_OK, rgb(212, 208, 200)},  // button face
      {0x80000005, S_OK, rgb(255, 255, 255)},  // window
      {0x8000001F, E_INVALIDARG, 0},
      {0x01000003, E_INVALIDARG, 0},  // palette index
  };
  for (const auto& c : cases) {
    qbx::gdi::ColorRef out = 0;
    EXPECT_EQ(OleTranslateColor(c.in, nullptr, &out), c.hr) << std::hex << c.in;
    // A failing call does not write out, so out is compared only for the cases that succeed.
    if (c.hr == S_OK) {
      EXPECT_EQ(out, c.out) << std::hex << c.in;
    }
  }
}

// A site whose IDispatch answers one ambient colour, or nothing.
class Site final : public IOleClientSite, public IDispatch {
 public:
  explicit Site(VARIANT value) : value_(value) {}
  HRESULT QueryInterface(REFIID riid, void** out) override {
    if (riid == IID_IDispatch) {
      *out = static_cast<IDispatch*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The reference counts are constant and nothing is deleted, since each site lives on the test's
  // stack.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT SaveObject() override { return S_OK; }
  HRESULT GetTypeInfoCount(UINT*) override { return E_NOTIMPL; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  // Only a property get of the ambient back colour is answered, and an empty stored value makes
  // the site answer nothing at all.
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    if (id != DISPID_AMBIENT_BACKCOLOR || flags != DISPATCH_PROPERTYGET || value_.vt == VT_EMPTY)
      return DISP_E_MEMBERNOTFOUND;
    *result = value_;
    return S_OK;
  }

 private:
  VARIANT value_;
};

TEST(Ambient, ColourComesThroughTheSiteOrNotAtAll) {
  VARIANT v;
  VariantInit(&v);
  qbx::gdi::ColorRef c = 7;
  // The silent site fails Invoke, so ambient_color returns false and leaves c alone.
  Site silent(v);
  EXPECT_FALSE(qbx::control::ambient_color(&silent, DISPID_AMBIENT_BACKCOLOR, &c));
  EXPECT_FALSE(qbx::control::ambient_color(nullptr, DISPID_AMBIENT_BACKCOLOR, &c));
  v.vt = VT_I4;
  // High byte 0x80 with index 16 translates to system colour 16, which is 128, 128, 128.
  v.lVal = static_cast<LONG>(0x80000010);  // button shadow
  Site grey(v);
  ASSERT_TRUE(qbx::control::ambient_color(&grey, DISPID_AMBIENT_BACKCOLOR, &c));
  EXPECT_EQ(c, rgb(128, 128, 128));
}

TEST(Draw, BitmapIsUnscaledAtTheTopLeftAndClippedToTheBounds) {
  auto bmp = qbx::gdi::Bitmap::create(4, 4);
  ASSERT_TRUE(bmp.ok());
  qbx::gdi::fill_rect(*bmp, {0, 0, 4, 4}, rgb(10, 20, 30));
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 8, 8);
  cairo_t* cr = cairo_create(s);
  // The bounds from 1 to 4 give a 3x3 copy, so pixels (1,1) through (3,3) take the colour while
  // (0,0) and (4,4) keep the surface's initial zero.
  qbx::control::draw_bitmap(cr, RECTL{1, 1, 4, 4}, *bmp);  // 3 x 3 of the bitmap
  cairo_destroy(cr);
  cairo_surface_flush(s);
  const auto* px = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  // The top byte is masked off because RGB24 leaves it unused; 10, 20, 30 reads as 0x0A141E.
  auto at = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(px + y * stride + x * 4) & 0xFFFFFF; };
  EXPECT_EQ(at(1, 1), 0x0A141Eu);
  EXPECT_EQ(at(3, 3), 0x0A141Eu);
  EXPECT_EQ(at(4, 4), 0u);
  EXPECT_EQ(at(0, 0), 0u);
  cairo_surface_destroy(s);
}

TEST(DispatchArgs, PositionalFromTheFirstAndConverted) {
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  // rgvarg is last-first, so args[1] is argument 0.
  args[0].vt = VT_I2;  // the last argument
  args[0].iVal = 3;
  args[1].vt = VT_BSTR;
  args[1].bstrVal = qbx::com::bstr_from_utf8("first");
  DISPPARAMS p{args, nullptr, 2, 0};
  std::string text;
  LONG n = 0;
  EXPECT_EQ(qbx::control::dispatch_arg_text(&p, 0, &text), S_OK);
  EXPECT_EQ(text, "first");
  EXPECT_EQ(qbx::control::dispatch_arg_long(&p, 1, &n), S_OK);
  EXPECT_EQ(n, 3);
  // Index 2 is not below cArgs 2, so it counts as missing.
  EXPECT_EQ(qbx::control::dispatch_arg_long(&p, 2, &n), DISP_E_BADPARAMCOUNT);
  // Argument 0 is "first", which does not parse as a number.
  EXPECT_EQ(qbx::control::dispatch_arg_long(&p, 0, &n), DISP_E_TYPEMISMATCH);
  // Only the string needs freeing; args[0] holds a plain number.
  VariantClear(&args[1]);
}

// Registration in a registry of its own: the class's keys are written, and no key sends a
// caller to a type library the module does not hold, also after an older registration.
TEST(Registration, WritesNoTypeLibraryKeysAndClearsAnOlderRegistrations) {
  qbx::testkit::TempDir dir;
  qbx::testkit::ScopedEnv registry("QBX_REGISTRY", (dir.path() / "registry").string());
  auto set = [](const std::string& key) {
    HKEY k = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                             &k, nullptr),
              ERROR_SUCCESS)
        << key;
    RegCloseKey(k);
  };
  auto has = [](const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  };
  constexpr CLSID kClsid = qbx::com::guid("{0B3C5D2A-7E41-4C55-9A60-1D2E3F405162}");
  constexpr GUID kLib = qbx::com::guid("{0B3C5D2A-7E41-4C55-9A60-1D2E3F405163}");
  constexpr IID kIid = qbx::com::guid("{0B3C5D2A-7E41-4C55-9A60-1D2E3F405164}");
  // The registration is insertable and programmable, names one type library and one interface to
  // clear, and has no categories.
  const qbx::control::ControlRegistration reg{"Test.Control.1", "Test.Control", "Test Control", 1, 0x20191, "1.0",
                                              true, true, &kLib, {&kIid}, {}};
  const std::string ck = "CLSID\\{0B3C5D2A-7E41-4C55-9A60-1D2E3F405162}";
  const std::vector<std::string> kept = {ck + "\\Control", ck + "\\ProgID", ck + "\\MiscStatus\\1",
                                         ck + "\\Insertable", ck + "\\Programmable", "Test.Control.1\\CLSID",
                                         "Test.Control\\CurVer"};
  const std::vector<std::string> absent = {ck + "\\TypeLib", "TypeLib\\{0B3C5D2A-7E41-4C55-9A60-1D2E3F405163}",
                                           "Interface\\{0B3C5D2A-7E41-4C55-9A60-1D2E3F405164}"};
  // Subkeys are planted under the type library and interface keys to show that whole trees are
  // deleted.
  for (const std::string& k : {ck + "\\TypeLib", absent[1] + "\\1.0\\0\\linux", absent[2] + "\\TypeLib"})
    set(k);  // as an older registration left them

  EXPECT_EQ(qbx::control::register_control(reg, kClsid, "/opt/qbx/libTest.so", true), S_OK);
  for (const std::string& k : kept) EXPECT_TRUE(has(k)) << k;
  for (const std::string& k : absent) EXPECT_FALSE(has(k)) << k;

  // The keys are recreated so that unregistration's cleanup is tested on its own.
  for (const std::string& k : absent) set(k);
  EXPECT_EQ(qbx::control::register_control(reg, kClsid, "/opt/qbx/libTest.so", false), S_OK);
  for (const std::string& k : absent) EXPECT_FALSE(has(k)) << k;
  EXPECT_FALSE(has("Test.Control.1"));
  EXPECT_FALSE(has("Test.Control"));
  // A second unregistration finds nothing, and missing keys still count as removed.
  EXPECT_EQ(qbx::control::register_control(reg, kClsid, "/opt/qbx/libTest.so", false), S_OK) << "nothing left to remove";
}

}  // namespace
