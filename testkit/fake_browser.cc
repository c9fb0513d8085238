/*
 * Stands in for a browser's document, view and host window in tests, each a reference-counted COM
 * object built on Object. Document keeps page functions by name, and get_Script hands out a Script
 * that finds them by dispatch id, records each call under the document's mutex for Calls, and runs
 * it. View paints a surface in one colour with an optional dot and tells its sink when Repaint
 * changes the colour. HostWindow records what it is posted and sent.
 */
#include "testkit/fake_browser.h"

#include <cstring>

#include "platform/base/text.h"

namespace qbx::browser::fake {
namespace {

// The receiver owns the returned BSTR and frees it with SysFreeString.
BSTR NewText(const std::string& text) {
  std::u16string units = base::utf8_to_utf16(text);
  return SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
}

}  // namespace

std::string TextOf(BSTR text) {
  // A null BSTR reads as empty; the length comes from SysStringLen, not a terminator, so embedded
  // zero units are kept.
  return text ? base::utf16_to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
}

// The document's script object: page functions by dispatch id.
class Script : public Object<IDispatch> {
 public:
  // The reference keeps the document alive for as long as any script it handed out.
  explicit Script(Document* document) : Object(IID_IDispatch), document_(document) { document_->AddRef(); }
  ~Script() override { document_->Release(); }

  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    if (count != 1 || !names || !ids) return E_INVALIDARG;
    std::string name = TextOf(names[0]);
    std::lock_guard lock(document_->mutex_);
    if (!document_->functions_.contains(name)) return DISP_E_UNKNOWNNAME;
    for (std::size_t i = 0; i < document_->names_.size(); ++i) {
      if (document_->names_[i] == name) {
        // The id is the name's position in names_ plus one, so ids start at 1; the second name
        // defined gets 2.
        ids[0] = static_cast<DISPID>(i + 1);
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO*, UINT*) override {
    if (!(flags & DISPATCH_METHOD) || !params) return E_INVALIDARG;
    PageCall call;
    PageFunction function;
    {
      std::lock_guard lock(document_->mutex_);
      if (id < 1 || static_cast<std::size_t>(id) > document_->names_.size()) return DISP_E_MEMBERNOTFOUND;
      call.function = document_->names_[id - 1];
      // The function is copied under the lock and run after it is released, so a page function may
      // call Define or Calls without relocking mutex_.
      function = document_->functions_[call.function];
    }
    // IDispatch passes arguments last first, so walking down from cArgs records them in call
    // order; a non-string argument fails the call before it is recorded.
    for (UINT i = params->cArgs; i > 0; --i) {
      const VARIANT& v = params->rgvarg[i - 1];
      if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      call.arguments.push_back(TextOf(v.bstrVal));
    }
    {
      std::lock_guard lock(document_->mutex_);
      document_->calls_.push_back(call);
    }
    auto answer = function(call.arguments);
    if (result) {
      VariantInit(result);
      if (answer) {
        result->vt = VT_BSTR;
        result->bstrVal = NewText(*answer);
      }
    }
    return S_OK;
  }

 private:
  Document* document_;
};

HRESULT Document::get_URL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  if (fail_url) return E_FAIL;
  *url = NewText(this->url);
  return S_OK;
}

HRESULT Document::get_title(BSTR* title) {
  if (!title) return E_POINTER;
  *title = NewText(this->title);
  return S_OK;
}

HRESULT Document::get_activeElementId(BSTR* id) {
  if (!id) return E_POINTER;
  *id = nullptr;
  if (!active_id) return S_FALSE;
  *id = NewText(*active_id);
  return S_OK;
}

HRESULT Document::GetBodyClientSize(std::int32_t* width, std::int32_t* height) {
  if (!width || !height) return E_POINTER;
  *width = body ? body->first : 0;
  *height = body ? body->second : 0;
  return body ? S_OK : S_FALSE;
}

HRESULT Document::get_Script(IDispatch** script) {
  if (!script) return E_POINTER;
  *script = nullptr;
  if (fail_script) return E_FAIL;
  *script = new Script(this);
  return S_OK;
}

void Document::Define(const std::string& name, PageFunction function) {
  std::lock_guard lock(mutex_);
  // A name is appended only the first time, so redefining replaces the function but keeps its
  // dispatch id.
  if (!functions_.contains(name)) names_.push_back(name);
  functions_[name] = std::move(function);
}

std::vector<PageCall> Document::Calls() {
  std::lock_guard lock(mutex_);
  return calls_;
}

View::~View() {
  if (sink_) sink_->Release();
}

HRESULT View::Draw(std::uint8_t* surface, std::int32_t width, std::int32_t height, std::int32_t stride) {
  // Pixels are three bytes each, blue, green, red, so a row needs at least 3 * width bytes; with
  // stride 8, pixel (1, 1) starts at byte 8 + 3 = 11.
  if (!surface || width < 0 || height < 0 || stride < 3 * width) return E_INVALIDARG;
  if (fail_draw) return E_FAIL;
  std::lock_guard lock(mutex_);
  for (std::int32_t y = 0; y < height; ++y) {
    for (std::int32_t x = 0; x < width; ++x) std::memcpy(surface + y * stride + 3 * x, bgr_, 3);
  }
  if (dot_x_ >= 0 && dot_x_ < width && dot_y_ >= 0 && dot_y_ < height) {
    std::memcpy(surface + dot_y_ * stride + 3 * dot_x_, dot_bgr_, 3);
  }
  ++draws_;
  return S_OK;
}

HRESULT View::SetViewChangeSink(IViewChangeSink* sink) {
  std::lock_guard lock(mutex_);
  // Adding before releasing means setting the same sink again never drops its count to zero.
  if (sink) sink->AddRef();
  if (sink_) sink_->Release();
  sink_ = sink;
  return S_OK;
}

IViewChangeSink* View::Sink() {
  std::lock_guard lock(mutex_);
  if (sink_) sink_->AddRef();
  return sink_;
}

void View::SetDot(std::int32_t x, std::int32_t y, std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  std::lock_guard lock(mutex_);
  dot_x_ = x;
  dot_y_ = y;
  dot_bgr_[0] = b;
  dot_bgr_[1] = g;
  dot_bgr_[2] = r;
}

void View::Repaint(std::uint8_t b, std::uint8_t g, std::uint8_t r) {
  IViewChangeSink* sink;
  {
    std::lock_guard lock(mutex_);
    bgr_[0] = b;
    bgr_[1] = g;
    bgr_[2] = r;
    sink = sink_;
    // The reference keeps the sink alive once the lock is dropped; OnViewChange then runs
    // unlocked, so the sink may call Draw, which takes mutex_.
    if (sink) sink->AddRef();
  }
  if (sink) {
    sink->OnViewChange();
    sink->Release();
  }
}

HRESULT HostWindow::PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  std::lock_guard lock(mutex_);
  messages_.push_back({message, wparam, lparam, false});
  return S_OK;
}

std::intptr_t HostWindow::SendMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  Message m{message, wparam, lparam, true};
  {
    std::lock_guard lock(mutex_);
    messages_.push_back(m);
  }
  // The message is recorded first and on_send runs unlocked, so it can read Messages; with no
  // callback the answer is 0.
  return on_send ? on_send(m) : 0;
}

std::intptr_t HostWindow::SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size) {
  std::vector<std::uint8_t> copy(static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
  {
    std::lock_guard lock(mutex_);
    copy_data_.push_back(copy);
  }
  return on_copy_data ? on_copy_data(kind, copy) : 0;
}

std::vector<Message> HostWindow::Messages() {
  std::lock_guard lock(mutex_);
  return messages_;
}

std::vector<std::vector<std::uint8_t>> HostWindow::CopyData() {
  std::lock_guard lock(mutex_);
  return copy_data_;
}

}  // namespace qbx::browser::fake
