/*
 * Checks the basic COM pieces against their Windows form: GUID layout and text, HRESULT values,
 * BSTR memory layout, VARIANT copy and conversion, task memory, and per-thread CoInitialize
 * counting. Each test stands alone and uses only calls from com.h.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "platform/com/com.h"

namespace {

constexpr GUID kEncoder = qbx::com::guid("{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}");

TEST(Guid, LayoutAndText) {
  EXPECT_EQ(kEncoder.Data1, 0xC251E650u);
  EXPECT_EQ(kEncoder.Data2, 0x2FF5);
  EXPECT_EQ(kEncoder.Data3, 0x4DB1);
  // The test expects the first three fields stored byte-reversed from their text and the last
  // eight bytes in text order, which is the 16-byte form the registry keeps.
  const BYTE bytes[16] = {0x50, 0xE6, 0x51, 0xC2, 0xF5, 0x2F, 0xB1, 0x4D, 0x82, 0x35, 0xAB, 0x35, 0xBD, 0xCA, 0xF9, 0x5E};
  EXPECT_EQ(std::memcmp(&kEncoder, bytes, 16), 0);  // the registry's 16-byte form
  EXPECT_EQ(qbx::com::guid_to_string(kEncoder), "{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}");

  // Thirty-nine is the 38 characters of the braced text plus the terminator, so with a buffer of
  // 38 StringFromGUID2 gives 0.
  OLECHAR text[39];
  EXPECT_EQ(StringFromGUID2(kEncoder, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}");
  EXPECT_EQ(StringFromGUID2(kEncoder, text, 38), 0);
  CLSID back{};
  // Parsing accepts lower-case hex, but it needs the braces and only hex digits.
  EXPECT_EQ(CLSIDFromString(u"{c251e650-2ff5-4db1-8235-ab35bdcaf95e}", &back), S_OK);
  EXPECT_EQ(back, kEncoder);
  EXPECT_EQ(CLSIDFromString(u"C251E650-2FF5-4DB1-8235-AB35BDCAF95E", &back), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"{C251E650-2FF5-4DB1-8235-AB35BDCAF95G}", &back), CO_E_CLASSSTRING);
  LPOLESTR alloc = nullptr;
  EXPECT_EQ(StringFromCLSID(kEncoder, &alloc), S_OK);
  EXPECT_EQ(std::u16string(alloc), u"{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}");
  CoTaskMemFree(alloc);
  // guid() accepts text without braces, while parse_guid fails on text that is not a GUID.
  EXPECT_TRUE(IsEqualGUID(IID_IUnknown, qbx::com::guid("00000000-0000-0000-C000-000000000046")));
  EXPECT_FALSE(qbx::com::parse_guid("{not a guid}"));
}

TEST(HResult, WindowsValues) {
  EXPECT_EQ(uint32_t(E_FAIL), 0x80004005u);
  EXPECT_EQ(uint32_t(E_NOTIMPL), 0x80004001u);
  EXPECT_EQ(uint32_t(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(uint32_t(E_POINTER), 0x80004003u);
  EXPECT_EQ(uint32_t(E_UNEXPECTED), 0x8000FFFFu);
  EXPECT_EQ(uint32_t(E_OUTOFMEMORY), 0x8007000Eu);
  EXPECT_EQ(uint32_t(E_INVALIDARG), 0x80070057u);
  EXPECT_EQ(uint32_t(REGDB_E_CLASSNOTREG), 0x80040154u);
  EXPECT_EQ(uint32_t(HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND)), 0x8007007Eu);
  EXPECT_EQ(HRESULT_FROM_WIN32(0), S_OK);
  EXPECT_TRUE(SUCCEEDED(S_FALSE));
  // hresult_of takes a raw 32-bit value; FAILED looks at the top bit, and HRESULT_CODE keeps the
  // low 16 bits, here 0x51.
  EXPECT_TRUE(FAILED(hresult_of(0xA0140001)));
  EXPECT_EQ(HRESULT_CODE(hresult_of(0xA0140051)), 0x51);
  EXPECT_EQ(MAKE_HRESULT(1, FACILITY_ITF, 0x200), SELFREG_E_TYPELIB);
}

TEST(Bstr, LengthPrefixedUtf16) {
  BSTR b = SysAllocString(u"Quorvale");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 8u);
  EXPECT_EQ(SysStringByteLen(b), 16u);
  DWORD prefix;
  // The four bytes before a BSTR hold its length in bytes, not characters: 16 for 8 UTF-16 units.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 16u);
  EXPECT_EQ(b[8], 0);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(b) % 8, 0u);
  EXPECT_EQ(qbx::com::bstr_to_utf8(b), "Quorvale");
  EXPECT_TRUE(SysReAllocString(&b, u"x"));
  EXPECT_EQ(SysStringLen(b), 1u);
  SysFreeString(b);

  // Embedded zeros are kept; a null BSTR is the empty text.
  BSTR z = SysAllocStringLen(u"a\0b", 3);
  EXPECT_EQ(SysStringLen(z), 3u);
  SysFreeString(z);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  // SysAllocStringByteLen keeps an odd byte count, so SysStringByteLen reports 3 rather than a
  // whole number of characters.
  BSTR bytes = SysAllocStringByteLen("abc", 3);
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  SysFreeString(bytes);

  // Bstr converts from UTF-8: "Vidéos" is 7 bytes of UTF-8 but 6 UTF-16 units.
  qbx::com::Bstr owned("Vidéos");
  EXPECT_EQ(SysStringLen(owned.get()), 6u);
  EXPECT_EQ(owned.utf8(), "Vidéos");
}

TEST(Variant, EmptyI4Bstr) {
  static_assert(sizeof(VARIANT) == 24);
  VARIANT a, b;
  VariantInit(&a);
  VariantInit(&b);
  EXPECT_EQ(a.vt, VT_EMPTY);
  a.vt = VT_I4;
  a.lVal = -7;
  EXPECT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_I4);
  EXPECT_EQ(b.lVal, -7);
  a.vt = VT_BSTR;
  a.bstrVal = SysAllocString(u"name");
  EXPECT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(b.vt, VT_BSTR);
  // Copying a VT_BSTR makes a new string, so a and b each own one and are cleared separately
  // below.
  EXPECT_NE(b.bstrVal, a.bstrVal);
  EXPECT_EQ(qbx::com::bstr_to_utf8(b.bstrVal), "name");
  VARIANT c;
  VariantInit(&c);
  // Text that is not a number fails with DISP_E_TYPEMISMATCH, while "2048" below converts to 2048
  // and back.
  EXPECT_EQ(VariantChangeType(&c, &b, 0, VT_I4), DISP_E_TYPEMISMATCH);
  VariantClear(&b);
  b.vt = VT_BSTR;
  b.bstrVal = SysAllocString(u"2048");
  EXPECT_EQ(VariantChangeType(&c, &b, 0, VT_I4), S_OK);
  EXPECT_EQ(c.vt, VT_I4);
  EXPECT_EQ(c.lVal, 2048);
  EXPECT_EQ(VariantChangeType(&b, &c, 0, VT_BSTR), S_OK);
  EXPECT_EQ(qbx::com::bstr_to_utf8(b.bstrVal), "2048");
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(VariantClear(&c), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
}

TEST(CoTaskMem, AllocReallocFree) {
  void* p = CoTaskMemAlloc(16);
  ASSERT_NE(p, nullptr);
  std::memset(p, 1, 16);
  // Realloc keeps the first 16 bytes, so the byte at index 15 still holds 1.
  p = CoTaskMemRealloc(p, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(p)[15], 1);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
}

TEST(Runtime, CoInitializeCountsPerThread) {
  int before = qbx::com::init_count();
  // The first CoInitializeEx on a thread gives S_OK and any later one S_FALSE. Every call, S_FALSE
  // included, needs its own CoUninitialize, hence the two below.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), before ? S_FALSE : S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // A new thread starts with a count of zero, so the count is kept per thread.
  std::thread([] {
    EXPECT_EQ(qbx::com::init_count(), 0);
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  EXPECT_EQ(qbx::com::init_count(), before);
}

}  // namespace
