/*
 * Reference-counted, COM-style objects that the engine is given: a window, a view and one document
 * per page load, each forwarding to a HostCore pointer. RefCounted supplies QueryInterface, AddRef
 * and Release over an atomic count. The window and view keep their core pointer next to a mutex,
 * and Detach lets the host cut that pointer. Each document keeps the load generation it was
 * created for.
 */
#pragma once
// The host's side of the browser interfaces: the engine reaches the window, the view and
// the page through these objects, each a thin door into HostCore.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/browser/browser.h"

namespace qbx::host {

class HostCore;

template <class Interface>
class RefCounted : public Interface {
 public:
  // iid is kept by reference, so the object it names must outlive this one; a global interface id
  // does.
  explicit RefCounted(const IID& iid) : iid_(iid) {}
  // Answers only IUnknown and the one id given at construction. Each success adds a reference that
  // the caller must Release.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The count starts at 1, so the creator's reference needs exactly one Release. The object
  // deletes itself when the count reaches zero.
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

 protected:
  // Protected so that the object can end only through Release, not through a delete from outside.
  virtual ~RefCounted() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

class HostWindowObject : public RefCounted<browser::IHostWindow> {
 public:
  explicit HostWindowObject(HostCore* core) : RefCounted(browser::IID_IHostWindow), core_(core) {}
  HRESULT PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t SendMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size) override;
  std::intptr_t GetUserData() override;
  void SetUserData(std::intptr_t value) override;
  const char* ClassName() override;
  const char* Title() override;
  // The host is going: later calls do nothing.
  void Detach();

 private:
  HostCore* Core();
  std::mutex mutex_;
  HostCore* core_;
};

class ViewObject : public RefCounted<browser::IBrowserView> {
 public:
  explicit ViewObject(HostCore* core) : RefCounted(browser::IID_IBrowserView), core_(core) {}
  HRESULT Draw(std::uint8_t* surface, std::int32_t width, std::int32_t height, std::int32_t stride) override;
  HRESULT SetViewChangeSink(browser::IViewChangeSink* sink) override;
  void Detach();

 private:
  HostCore* Core();
  std::mutex mutex_;
  HostCore* core_;
};

// One loaded page: after the next load its calls fail.
class DocumentObject : public RefCounted<browser::IHTMLDocument2> {
 public:
  // generation is HostCore's load counter as it stood when the page's load finished.
  DocumentObject(HostCore* core, unsigned generation)
      : RefCounted(browser::IID_IHTMLDocument2), core_(core), generation_(generation) {}
  HRESULT get_URL(BSTR* url) override;
  HRESULT get_title(BSTR* title) override;
  HRESULT get_activeElementId(BSTR* id) override;
  HRESULT GetBodyClientSize(std::int32_t* width, std::int32_t* height) override;
  HRESULT get_Script(IDispatch** script) override;
  HostCore* core() const { return core_; }
  unsigned generation() const { return generation_; }

 private:
  HostCore* core_;
  unsigned generation_;
};

}  // namespace qbx::host
