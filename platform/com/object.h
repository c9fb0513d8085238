#pragma once
// One object template for plain (never aggregated) COM objects: QueryInterface over the listed
// interfaces and an atomic reference count. Derived starts with one reference and is deleted
// by its last Release:
//   class Thing final : public qbx::com::ComObject<Thing, IThing, IOther> { ... };
//   auto* t = new Thing;  // one reference, the creator's
// Interfaces that a listed one derives from (IPersist under IPersistStream) are answered
// when Derived lists them in a `using Bases = qbx::com::Also<IPersist>;`.
#include <atomic>
#include <type_traits>

#include "platform/com/unknown.h"

namespace qbx::com {

template <class... Interfaces>
struct Also {};

namespace detail {

template <class D, class = void>
struct BasesOf {
  using type = Also<>;
};
template <class D>
struct BasesOf<D, std::void_t<typename D::Bases>> {
  using type = typename D::Bases;
};

}  // namespace detail

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    *object = find(riid, typename detail::BasesOf<Derived>::type{});
    if (!*object) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ULONG(++ref_); }
  ULONG Release() override {
    LONG left = --ref_;
    if (left == 0) delete static_cast<Derived*>(this);
    return ULONG(left);
  }

 protected:
  ComObject() = default;
  ~ComObject() = default;

 private:
  template <class... Extra>
  void* find(REFIID riid, Also<Extra...>) {
    if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
    void* out = nullptr;
    auto listed = [&]<class I>(I* p) {
      if (!out && riid == qbx_iid_of<I>::value) out = p;
    };
    listed(static_cast<First*>(this));
    (listed(static_cast<Rest*>(this)), ...);
    (listed(base<Extra>()), ...);
    return out;
  }
  // A base interface, through the first listed interface that derives from it.
  template <class Base>
  Base* base() {
    Base* out = nullptr;
    auto through = [&]<class I>(I* p) {
      if constexpr (std::is_base_of_v<Base, I>)
        if (!out) out = p;
    };
    through(static_cast<First*>(this));
    (through(static_cast<Rest*>(this)), ...);
    return out;
  }

  std::atomic<LONG> ref_{1};
};

}  // namespace qbx::com
