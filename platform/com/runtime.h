#pragma once
// The COM runtime: initialisation counts and the creation of classes by CLSID.
//
// CoInitialize only counts, per thread (S_OK the first time, S_FALSE after); objects are
// free-threaded and nothing is marshalled, so a thread that never initialised may create
// and call objects too. CoCreateInstance finds the class's server through
// HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32, loads it once with dlopen, keeps it
// loaded for the life of the process and asks its DllGetClassObject, giving Windows'
// failure codes:
//   REGDB_E_CLASSNOTREG            no such class registered (0x80040154)
//   HRESULT_FROM_WIN32(126)        the server file is missing (0x8007007E)
//   HRESULT_FROM_WIN32(193)        the file is no loadable library (0x800700C1)
//   E_ACCESSDENIED                 the path is refused: it holds "$", which the loader
//                                  would expand (0x80070005; said in the debugger output)
//   CO_E_ERRORINDLL                the library has no DllGetClassObject (0x800401F9)
//   CLASS_E_CLASSNOTAVAILABLE      the server does not make that class
#include "platform/com/guid.h"
#include "platform/com/unknown.h"

enum CLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
  CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
  CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
  CLSCTX_ALL = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
};

enum COINIT : DWORD {
  COINIT_MULTITHREADED = 0x0,
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};

HRESULT CoInitialize(LPVOID reserved);
HRESULT CoInitializeEx(LPVOID reserved, DWORD co_init);
void CoUninitialize();
HRESULT OleInitialize(LPVOID reserved);
void OleUninitialize();

HRESULT CoGetClassObject(REFCLSID clsid, DWORD cls_context, LPVOID server_info, REFIID riid, LPVOID* object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD cls_context, REFIID riid, LPVOID* object);
// Servers stay loaded: nothing to free.
void CoFreeUnusedLibraries();

using LPFNGETCLASSOBJECT = HRESULT (*)(REFCLSID, REFIID, LPVOID*);
using LPFNCANUNLOADNOW = HRESULT (*)();

namespace qbx::com {

// This thread's CoInitialize count (for tests).
int init_count();

}  // namespace qbx::com
