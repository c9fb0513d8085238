/*
 * HRESULT helpers and constants with Windows' bit layout: bit 31 is the severity, bits 16 to 28
 * the facility and the low 16 bits the code. Values are written as unsigned bit patterns and cast
 * through hresult_of, so any with bit 31 set come out negative, which is what FAILED tests.
 */
#pragma once
// HRESULT with Windows' values.
#include "platform/base/win_error.h"
#include "platform/com/types.h"

// Converting a 32-bit pattern above 0x7FFFFFFF to the signed HRESULT wraps it to a negative value,
// so the hex spellings below can be used as they stand.
constexpr HRESULT hresult_of(std::uint32_t bits) { return static_cast<HRESULT>(bits); }

// Success is any non-negative value, so S_FALSE (1) counts as success too.
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
constexpr int HRESULT_CODE(HRESULT hr) { return hr & 0xFFFF; }
// 13 bits: the shift drops the code, and the mask drops bit 29 and everything above it, severity
// included.
constexpr int HRESULT_FACILITY(HRESULT hr) { return (hr >> 16) & 0x1FFF; }
constexpr int SCODE_CODE(SCODE sc) { return sc & 0xFFFF; }

constexpr int SEVERITY_SUCCESS = 0;
constexpr int SEVERITY_ERROR = 1;
constexpr int FACILITY_NULL = 0;
constexpr int FACILITY_ITF = 4;
constexpr int FACILITY_WIN32 = 7;
// Example: MAKE_HRESULT(SEVERITY_ERROR, FACILITY_WIN32, 5) gives 0x80070005, which is
// E_ACCESSDENIED below.
constexpr HRESULT MAKE_HRESULT(unsigned severity, unsigned facility, unsigned code) {
  return hresult_of((std::uint32_t(severity) << 31) | (std::uint32_t(facility) << 16) | std::uint32_t(code));
}
constexpr HRESULT MAKE_SCODE(unsigned severity, unsigned facility, unsigned code) {
  return MAKE_HRESULT(severity, facility, code);
}
// Zero and negative values are taken as already an HRESULT and pass unchanged; a positive Win32
// code keeps its low 16 bits under facility 7 with bit 31 set, so 87 (0x57) becomes 0x80070057,
// which is E_INVALIDARG.
constexpr HRESULT HRESULT_FROM_WIN32(long error) {
  return error <= 0 ? static_cast<HRESULT>(error)
                    : hresult_of((std::uint32_t(error) & 0xFFFF) | (std::uint32_t(FACILITY_WIN32) << 16) | 0x80000000u);
}

constexpr HRESULT S_OK = 0;
// S_FALSE is a success that reports a partial or negative answer, such as a short read.
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT NOERROR = 0;

constexpr HRESULT E_UNEXPECTED = hresult_of(0x8000FFFF);
constexpr HRESULT E_NOTIMPL = hresult_of(0x80004001);
constexpr HRESULT E_NOINTERFACE = hresult_of(0x80004002);
constexpr HRESULT E_POINTER = hresult_of(0x80004003);
constexpr HRESULT E_ABORT = hresult_of(0x80004004);
constexpr HRESULT E_FAIL = hresult_of(0x80004005);
// These sit in FACILITY_WIN32 and equal HRESULT_FROM_WIN32 of their low 16 bits.
constexpr HRESULT E_ACCESSDENIED = hresult_of(0x80070005);
constexpr HRESULT E_HANDLE = hresult_of(0x80070006);
constexpr HRESULT E_OUTOFMEMORY = hresult_of(0x8007000E);
constexpr HRESULT E_INVALIDARG = hresult_of(0x80070057);
constexpr HRESULT E_PENDING = hresult_of(0x8000000A);

// Codes of the form 0x8004xxxx carry FACILITY_ITF.
constexpr HRESULT CLASS_E_NOAGGREGATION = hresult_of(0x80040110);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult_of(0x80040111);
constexpr HRESULT REGDB_E_READREGDB = hresult_of(0x80040150);
constexpr HRESULT REGDB_E_WRITEREGDB = hresult_of(0x80040151);
constexpr HRESULT REGDB_E_KEYMISSING = hresult_of(0x80040152);
constexpr HRESULT REGDB_E_CLASSNOTREG = hresult_of(0x80040154);
constexpr HRESULT REGDB_E_IIDNOTREG = hresult_of(0x80040155);
constexpr HRESULT SELFREG_E_TYPELIB = hresult_of(0x80040200);
constexpr HRESULT SELFREG_E_CLASS = hresult_of(0x80040201);
constexpr HRESULT CO_E_NOTINITIALIZED = hresult_of(0x800401F0);
constexpr HRESULT CO_E_CLASSSTRING = hresult_of(0x800401F3);
constexpr HRESULT CO_E_DLLNOTFOUND = hresult_of(0x800401F8);
constexpr HRESULT CO_E_ERRORINDLL = hresult_of(0x800401F9);
constexpr HRESULT CO_E_APPDIDNTREG = hresult_of(0x800401FE);
constexpr HRESULT MK_E_UNAVAILABLE = hresult_of(0x800401E3);
constexpr HRESULT MK_E_SYNTAX = hresult_of(0x800401E4);
constexpr HRESULT MK_E_NOOBJECT = hresult_of(0x800401E5);
constexpr HRESULT STG_E_INVALIDFUNCTION = hresult_of(0x80030001);
constexpr HRESULT STG_E_INVALIDPOINTER = hresult_of(0x80030009);
constexpr HRESULT STG_E_MEDIUMFULL = hresult_of(0x80030070);
constexpr HRESULT STG_E_READFAULT = hresult_of(0x8003001E);
constexpr HRESULT STG_E_INVALIDPARAMETER = hresult_of(0x80030057);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = hresult_of(0x80020001);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = hresult_of(0x80020003);
constexpr HRESULT DISP_E_PARAMNOTFOUND = hresult_of(0x80020004);
constexpr HRESULT DISP_E_TYPEMISMATCH = hresult_of(0x80020005);
constexpr HRESULT DISP_E_UNKNOWNNAME = hresult_of(0x80020006);
constexpr HRESULT DISP_E_NONAMEDARGS = hresult_of(0x80020007);
constexpr HRESULT DISP_E_BADVARTYPE = hresult_of(0x80020008);
constexpr HRESULT DISP_E_EXCEPTION = hresult_of(0x80020009);
constexpr HRESULT DISP_E_OVERFLOW = hresult_of(0x8002000A);
constexpr HRESULT DISP_E_BADINDEX = hresult_of(0x8002000B);
constexpr HRESULT DISP_E_BADPARAMCOUNT = hresult_of(0x8002000E);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = hresult_of(0x8002802B);
constexpr HRESULT OLE_E_BLANK = hresult_of(0x80040007);
