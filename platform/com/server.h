#pragma once
// In-process servers: CUnknown (the base of every object, with aggregation), the class
// factory, and the factory-template table of a module.
//
// A server module defines, in one source file, its table and its count:
//   CFactoryTemplate g_Templates[] = {
//     {u"Tarnwick Letterbox Filter", &CLSID_Letterbox, CLetterbox::CreateInstance, nullptr, &sudLetterbox},
//   };
//   int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
// and is built with qbx_com_server() (CMake), which adds the four exports made from the
// table: DllGetClassObject, DllCanUnloadNow, DllRegisterServer and DllUnregisterServer.
//
// DllRegisterServer writes, for each entry:
//   HKCR\CLSID\{clsid}                    default: the name
//   HKCR\CLSID\{clsid}\InprocServer32     default: the module's own path; ThreadingModel
//   and, for an entry with filter data (the filter mapper reads these):
//   HKCR\CLSID\{clsid}                    Merit (DWORD)
//   HKCR\CLSID\{clsid}\Pins\<pin>         Direction (0 in, 1 out), IsRendered, AllowedZero,
//                                         AllowedMany (DWORDs), ConnectsToFilter, ConnectsToPin
//   HKCR\CLSID\{clsid}\Pins\<pin>\Types\{major}\{minor}
//   HKCR\Filter\{clsid}                   default: the name
//   HKCR\CLSID\{083863F1-70DE-11D0-BD40-00A0C911CE86}\Instance\{clsid}
//                                         FriendlyName, CLSID, Merit (the legacy filter category)
// DllUnregisterServer removes them, and the keys above them that it leaves empty.
#include <atomic>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"
#include "platform/com/unknown.h"

using TCHAR = char;
using LPTSTR = char*;
using LPCTSTR = const char*;
#define NAME(x) (x)

// The filter data of a registration (DirectShow's setup records).
struct REGPINTYPES {
  const CLSID* clsMajorType;
  const CLSID* clsMinorType;
};
using AMOVIESETUP_MEDIATYPE = REGPINTYPES;

struct REGFILTERPINS {
  LPCWSTR strName;
  BOOL bRendered;
  BOOL bOutput;
  BOOL bZero;
  BOOL bMany;
  const CLSID* clsConnectsToFilter;
  LPCWSTR strConnectsToPin;
  UINT nMediaTypes;
  const REGPINTYPES* lpMediaType;
};
using AMOVIESETUP_PIN = REGFILTERPINS;

struct AMOVIESETUP_FILTER {
  const CLSID* clsID;
  LPCWSTR strName;
  DWORD dwMerit;
  UINT nPins;
  const AMOVIESETUP_PIN* lpPin;
};

constexpr DWORD MERIT_PREFERRED = 0x800000;
constexpr DWORD MERIT_NORMAL = 0x600000;
constexpr DWORD MERIT_UNLIKELY = 0x400000;
constexpr DWORD MERIT_DO_NOT_USE = 0x200000;
constexpr DWORD MERIT_SW_COMPRESSOR = 0x100000;
constexpr DWORD MERIT_HW_COMPRESSOR = 0x100050;

// The legacy filter category, under whose Instance key registered filters are listed.
inline constexpr CLSID CLSID_LegacyAmFilterCategory = qbx::com::guid("{083863F1-70DE-11D0-BD40-00A0C911CE86}");

struct INonDelegatingUnknown {
  virtual HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG NonDelegatingAddRef() = 0;
  virtual ULONG NonDelegatingRelease() = 0;
};
using PNDUNKNOWN = INonDelegatingUnknown*;

// Counts live objects for DllCanUnloadNow; the name is for diagnosis only.
class CBaseObject {
 public:
  explicit CBaseObject(LPCTSTR name);
  CBaseObject(const CBaseObject&) = delete;
  CBaseObject& operator=(const CBaseObject&) = delete;
  virtual ~CBaseObject();
  static LONG ObjectsActive();

 protected:
  LPCTSTR m_pName;
};

// The owner of an aggregate answers for it; otherwise the object answers itself.
class CUnknown : public INonDelegatingUnknown, public CBaseObject {
 public:
  CUnknown(LPCTSTR name, LPUNKNOWN outer, HRESULT* phr = nullptr);
  ~CUnknown() override;
  LPUNKNOWN GetOwner() const { return m_pUnknown; }
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;
  // The object's own (non-delegating) IUnknown: what an aggregating owner holds.
  LPUNKNOWN GetInner() { return &m_inner; }

 protected:
  std::atomic<LONG> m_cRef{0};

 private:
  // IUnknown's slots over the non-delegating methods (a real object, not a cast vtable).
  struct Inner final : IUnknown {
    CUnknown* self;
    explicit Inner(CUnknown* s) : self(s) {}
    HRESULT QueryInterface(REFIID riid, void** object) override { return self->NonDelegatingQueryInterface(riid, object); }
    ULONG AddRef() override { return self->NonDelegatingAddRef(); }
    ULONG Release() override { return self->NonDelegatingRelease(); }
  };
  Inner m_inner{this};
  const LPUNKNOWN m_pUnknown;
};

// QueryInterface through the owner, for classes that derive from CUnknown.
#define DECLARE_IUNKNOWN                                                   \
  HRESULT QueryInterface(REFIID riid, void** ppv) override {               \
    return GetOwner()->QueryInterface(riid, ppv);                          \
  }                                                                        \
  ULONG AddRef() override { return GetOwner()->AddRef(); }                 \
  ULONG Release() override { return GetOwner()->Release(); }

// Hands out an interface pointer with a reference (E_POINTER for a null out pointer).
HRESULT GetInterface(LPUNKNOWN unknown, void** object);

using LPFNNewCOMObject = CUnknown* (*)(LPUNKNOWN outer, HRESULT* phr);
using LPFNInitRoutine = void (*)(BOOL loading, const CLSID* clsid);

struct CFactoryTemplate {
  LPCWSTR m_Name;
  const CLSID* m_ClsID;
  LPFNNewCOMObject m_lpfnNew;
  LPFNInitRoutine m_lpfnInit = nullptr;
  const AMOVIESETUP_FILTER* m_pAMovieSetup_Filter = nullptr;
  // Ours: the ThreadingModel written at registration.
  const char* m_ThreadingModel = "Both";
  // Ours: further registration of the class (ProgIDs, type library, ...), called after the
  // entries above with true and before their removal with false.
  HRESULT (*m_lpfnRegister)(bool registering, const CFactoryTemplate& entry, const char* module_path) = nullptr;

  BOOL IsClassID(REFCLSID clsid) const { return *m_ClsID == clsid; }
  CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr) const { return m_lpfnNew(outer, phr); }
};

namespace qbx::com {

// What the exports of a module do with its table.
HRESULT server_get_class_object(const CFactoryTemplate* table, int count, REFCLSID clsid, REFIID riid, void** object);
HRESULT server_can_unload_now();
// Writes or removes the registration of every entry; module_path is the server's own file.
HRESULT server_register(const CFactoryTemplate* table, int count, const char* module_path, bool registering);

// Writes or removes one filter's mapper data (as above), without the class keys.
HRESULT register_filter_data(const AMOVIESETUP_FILTER& filter, bool registering);

}  // namespace qbx::com
