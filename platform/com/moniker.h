#pragma once
// Monikers and the running-object table. Item monikers name objects by text; the table
// holds each registered object (with a reference) until its entry is revoked.
#include <atomic>
#include <string>

#include "platform/com/persist.h"

inline constexpr IID IID_IMoniker = qbx::com::guid("{0000000F-0000-0000-C000-000000000046}");
inline constexpr IID IID_IEnumMoniker = qbx::com::guid("{00000102-0000-0000-C000-000000000046}");
inline constexpr IID IID_IBindCtx = qbx::com::guid("{0000000E-0000-0000-C000-000000000046}");
inline constexpr IID IID_IRunningObjectTable = qbx::com::guid("{00000010-0000-0000-C000-000000000046}");
inline constexpr CLSID CLSID_ItemMoniker = qbx::com::guid("{00000304-0000-0000-C000-000000000046}");

constexpr DWORD ROTFLAGS_REGISTRATIONKEEPSALIVE = 0x1;
constexpr DWORD ROTFLAGS_ALLOWANYCLIENT = 0x2;
constexpr HRESULT MK_S_MONIKERALREADYREGISTERED = 0x000401E7;

// Bind contexts are not used here: every bind takes a null one.
struct IBindCtx : public IUnknown {};

struct IEnumMoniker;

struct IMoniker : public IPersistStream {
  virtual HRESULT BindToObject(IBindCtx* bc, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT BindToStorage(IBindCtx* bc, IMoniker* left, REFIID riid, void** object) = 0;
  virtual HRESULT Reduce(IBindCtx* bc, DWORD how_far, IMoniker** to_left, IMoniker** reduced) = 0;
  virtual HRESULT ComposeWith(IMoniker* right, BOOL only_if_not_generic, IMoniker** composite) = 0;
  virtual HRESULT Enum(BOOL forward, IEnumMoniker** enumerator) = 0;
  virtual HRESULT IsEqual(IMoniker* other) = 0;
  virtual HRESULT Hash(DWORD* hash) = 0;
  virtual HRESULT IsRunning(IBindCtx* bc, IMoniker* left, IMoniker* newly_running) = 0;
  virtual HRESULT GetTimeOfLastChange(IBindCtx* bc, IMoniker* left, FILETIME* time) = 0;
  virtual HRESULT Inverse(IMoniker** inverse) = 0;
  virtual HRESULT CommonPrefixWith(IMoniker* other, IMoniker** prefix) = 0;
  virtual HRESULT RelativePathTo(IMoniker* other, IMoniker** relative) = 0;
  virtual HRESULT GetDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR* display_name) = 0;
  virtual HRESULT ParseDisplayName(IBindCtx* bc, IMoniker* left, LPOLESTR display_name, ULONG* eaten,
                                   IMoniker** out) = 0;
  virtual HRESULT IsSystemMoniker(DWORD* kind) = 0;
};
using LPMONIKER = IMoniker*;

struct IEnumMoniker : public IUnknown {
  virtual HRESULT Next(ULONG count, IMoniker** monikers, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMoniker** clone) = 0;
};

struct IRunningObjectTable : public IUnknown {
  virtual HRESULT Register(DWORD flags, IUnknown* object, IMoniker* name, DWORD* cookie) = 0;
  virtual HRESULT Revoke(DWORD cookie) = 0;
  virtual HRESULT IsRunning(IMoniker* name) = 0;
  virtual HRESULT GetObject(IMoniker* name, IUnknown** object) = 0;
  virtual HRESULT NoteChangeTime(DWORD cookie, FILETIME* time) = 0;
  virtual HRESULT GetTimeOfLastChange(IMoniker* name, FILETIME* time) = 0;
  virtual HRESULT EnumRunning(IEnumMoniker** enumerator) = 0;
};
using LPRUNNINGOBJECTTABLE = IRunningObjectTable*;

QBX_DECLARE_IID(IMoniker, IID_IMoniker);
QBX_DECLARE_IID(IEnumMoniker, IID_IEnumMoniker);
QBX_DECLARE_IID(IRunningObjectTable, IID_IRunningObjectTable);

// The process's one table.
HRESULT GetRunningObjectTable(DWORD reserved, LPRUNNINGOBJECTTABLE* table);
// An item moniker whose display name is delimiter + item.
HRESULT CreateItemMoniker(LPCOLESTR delimiter, LPCOLESTR item, LPMONIKER* moniker);

namespace qbx::com {

// A base for our own monikers: every method E_NOTIMPL except IsEqual (by display name,
// without regard to case), Hash, GetClassID, IsSystemMoniker (none) and the reference
// count. Subclasses give GetDisplayName and the binds they support.
class MonikerBase : public IMoniker {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT IsDirty() override { return S_FALSE; }
  HRESULT Load(IStream*) override { return E_NOTIMPL; }
  HRESULT Save(IStream*, BOOL) override { return E_NOTIMPL; }
  HRESULT GetSizeMax(ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT BindToObject(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT BindToStorage(IBindCtx*, IMoniker*, REFIID, void**) override { return E_NOTIMPL; }
  HRESULT Reduce(IBindCtx*, DWORD, IMoniker**, IMoniker**) override { return E_NOTIMPL; }
  HRESULT ComposeWith(IMoniker*, BOOL, IMoniker**) override { return E_NOTIMPL; }
  HRESULT Enum(BOOL, IEnumMoniker** e) override;
  HRESULT IsEqual(IMoniker* other) override;
  HRESULT Hash(DWORD* hash) override;
  HRESULT IsRunning(IBindCtx*, IMoniker*, IMoniker*) override;
  HRESULT GetTimeOfLastChange(IBindCtx*, IMoniker*, FILETIME*) override { return E_NOTIMPL; }
  HRESULT Inverse(IMoniker**) override { return E_NOTIMPL; }
  HRESULT CommonPrefixWith(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT RelativePathTo(IMoniker*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT GetDisplayName(IBindCtx*, IMoniker*, LPOLESTR* display_name) override;
  HRESULT ParseDisplayName(IBindCtx*, IMoniker*, LPOLESTR, ULONG*, IMoniker**) override { return E_NOTIMPL; }
  HRESULT IsSystemMoniker(DWORD* kind) override;

 protected:
  MonikerBase() = default;
  virtual ~MonikerBase() = default;
  // The display name, as GetDisplayName gives it (UTF-8 here).
  virtual std::string display_name() const = 0;
  virtual CLSID class_id() const { return CLSID_NULL; }

 private:
  std::atomic<LONG> ref_{1};
};

// The display name of any moniker as UTF-8 (empty when it has none).
std::string moniker_display_name(IMoniker* moniker);

}  // namespace qbx::com
