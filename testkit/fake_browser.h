#pragma once
// A scripted browser for tests: a view that paints one colour, a document whose page
// functions are C++ functions, and a host window that records what it is sent.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/browser/browser.h"

namespace qbx::browser::fake {

// Reference counting and QueryInterface for one interface plus IUnknown.
template <class Interface>
class Object : public Interface {
 public:
  explicit Object(const IID& iid) : iid_(iid) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG refs() const { return refs_; }

 protected:
  virtual ~Object() = default;

 private:
  const IID& iid_;
  std::atomic<ULONG> refs_{1};
};

using PageFunction = std::function<std::optional<std::string>(const std::vector<std::string>&)>;

struct PageCall {
  std::string function;
  std::vector<std::string> arguments;
  bool operator==(const PageCall&) const = default;
};

class Document : public Object<IHTMLDocument2> {
 public:
  Document() : Object(IID_IHTMLDocument2) {}
  HRESULT STDMETHODCALLTYPE get_URL(BSTR* url) override;
  HRESULT STDMETHODCALLTYPE get_title(BSTR* title) override;
  HRESULT STDMETHODCALLTYPE get_activeElementId(BSTR* id) override;
  HRESULT STDMETHODCALLTYPE GetBodyClientSize(std::int32_t* width, std::int32_t* height) override;
  HRESULT STDMETHODCALLTYPE get_Script(IDispatch** script) override;

  void Define(const std::string& name, PageFunction function);
  std::vector<PageCall> Calls();

  std::string url = "file:///prog/menu.htm";
  std::string title = "Menu";
  std::optional<std::string> active_id;
  // The body's client size; none: a page without a body.
  std::optional<std::pair<std::int32_t, std::int32_t>> body = std::pair<std::int32_t, std::int32_t>{720, 576};
  bool fail_url = false;
  bool fail_script = false;

 private:
  friend class Script;
  std::mutex mutex_;
  std::vector<std::string> names_;  // dispatch id = index + 1
  std::map<std::string, PageFunction> functions_;
  std::vector<PageCall> calls_;
};

// An object that answers IUnknown only: no page document.
class Plain : public Object<IUnknown> {
 public:
  Plain() : Object(IID_IUnknown) {}
};

class View : public Object<IBrowserView> {
 public:
  View() : Object(IID_IBrowserView) {}
  ~View() override;
  HRESULT STDMETHODCALLTYPE Draw(std::uint8_t* surface, std::int32_t width, std::int32_t height,
                                 std::int32_t stride) override;
  HRESULT STDMETHODCALLTYPE SetViewChangeSink(IViewChangeSink* sink) override;
  // The page changed: the sink is told. A dot is one pixel of its own colour on top.
  void Repaint(std::uint8_t b, std::uint8_t g, std::uint8_t r);
  void SetDot(std::int32_t x, std::int32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r);
  // Draw fails, as the browser's may.
  std::atomic<bool> fail_draw{false};
  int draws() const { return draws_; }
  // The sink the view holds, with a reference the caller releases; null when none.
  IViewChangeSink* Sink();

 private:
  std::mutex mutex_;
  std::uint8_t bgr_[3] = {0, 0, 0};
  std::int32_t dot_x_ = -1, dot_y_ = -1;
  std::uint8_t dot_bgr_[3] = {0, 0, 0};
  IViewChangeSink* sink_ = nullptr;
  std::atomic<int> draws_{0};
};

struct Message {
  std::uint32_t message;
  std::uintptr_t wparam;
  std::intptr_t lparam;
  bool sent;
  bool operator==(const Message&) const = default;
};

class HostWindow : public Object<IHostWindow> {
 public:
  HostWindow(std::string class_name, std::string title)
      : Object(IID_IHostWindow), class_name_(std::move(class_name)), title_(std::move(title)) {}
  HRESULT STDMETHODCALLTYPE PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  std::intptr_t STDMETHODCALLTYPE SendMessage(std::uint32_t message, std::uintptr_t wparam,
                                              std::intptr_t lparam) override;
  std::intptr_t STDMETHODCALLTYPE SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size) override;
  std::intptr_t STDMETHODCALLTYPE GetUserData() override { return user_data_; }
  void STDMETHODCALLTYPE SetUserData(std::intptr_t value) override { user_data_ = value; }
  const char* STDMETHODCALLTYPE ClassName() override { return class_name_.c_str(); }
  const char* STDMETHODCALLTYPE Title() override { return title_.c_str(); }

  std::vector<Message> Messages();
  std::vector<std::vector<std::uint8_t>> CopyData();
  // Runs for each copy-data call before it returns (the host calls the page function).
  std::function<std::intptr_t(std::uintptr_t, const std::vector<std::uint8_t>&)> on_copy_data;
  // Runs for each sent message.
  std::function<std::intptr_t(const Message&)> on_send;

 private:
  std::string class_name_;
  std::string title_;
  std::atomic<std::intptr_t> user_data_{0};
  std::mutex mutex_;
  std::vector<Message> messages_;
  std::vector<std::vector<std::uint8_t>> copy_data_;
};

// A BSTR's text, UTF-8.
std::string TextOf(BSTR text);

}  // namespace qbx::browser::fake
