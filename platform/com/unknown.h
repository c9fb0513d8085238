#pragma once
// IUnknown and IClassFactory. Interfaces are pure-virtual structs in Windows' slot order,
// with no virtual destructor: an object goes by its last Release.
#include <type_traits>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(name) virtual HRESULT name
#define STDMETHOD_(type, name) virtual type name
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type
#define PURE = 0
#define DECLARE_INTERFACE(iface) struct iface
#define DECLARE_INTERFACE_(iface, base) struct iface : public base

inline constexpr IID IID_IUnknown = qbx::com::guid("{00000000-0000-0000-C000-000000000046}");
inline constexpr IID IID_IClassFactory = qbx::com::guid("{00000001-0000-0000-C000-000000000046}");

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
};
using LPUNKNOWN = IUnknown*;

struct IClassFactory : public IUnknown {
  virtual HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** object) = 0;
  virtual HRESULT LockServer(BOOL lock) = 0;
};
using LPCLASSFACTORY = IClassFactory*;

// The IID of an interface type, for the helpers below and IID_PPV_ARGS.
template <class T>
struct qbx_iid_of;
#define QBX_DECLARE_IID(iface, iid_const) \
  template <>                              \
  struct qbx_iid_of<iface> {               \
    static constexpr const IID& value = iid_const; \
  }
QBX_DECLARE_IID(IUnknown, IID_IUnknown);
QBX_DECLARE_IID(IClassFactory, IID_IClassFactory);
#define IID_PPV_ARGS(pp) qbx_iid_of<std::remove_pointer_t<std::remove_reference_t<decltype(*(pp))>>>::value, \
                         reinterpret_cast<void**>(pp)
