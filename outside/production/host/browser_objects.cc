/*
 * COM objects handed to the browser side that forward to a HostCore. HostWindowObject and
 * ViewObject read their core pointer under a mutex, and Detach clears it; after that their calls
 * fail or return 0. DocumentObject asks the core about the page of its own generation.
 * ScriptObject turns dispatch calls into page calls by name. Text crosses between Qt and COM as
 * BSTR through NewText and FromText.
 */
#include "outside/production/host/browser_objects.h"

#include <QVariant>

#include "outside/production/host/host_core.h"
#include "script_call_record.h"

namespace qbx::host {
namespace {

// The unit count comes from size(), so embedded nulls survive the copy; the caller owns the
// returned BSTR.
BSTR NewText(const QString& text) {
  std::u16string units(reinterpret_cast<const char16_t*>(text.utf16()), static_cast<std::size_t>(text.size()));
  return SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
}

// A null BSTR gives a null QString; the length comes from SysStringLen, not from a terminator.
QString FromText(BSTR text) {
  return text ? QString::fromUtf16(text, static_cast<qsizetype>(SysStringLen(text))) : QString();
}

// The page's script object: a page function by name; ids are handed out per name.
class ScriptObject : public RefCounted<IDispatch> {
 public:
  // Holds a reference on the document for as long as the script object lives; the destructor
  // releases it.
  explicit ScriptObject(DocumentObject* document) : RefCounted(IID_IDispatch), document_(document) {
    document_->AddRef();
  }
  ~ScriptObject() override { document_->Release(); }
  HRESULT GetTypeInfoCount(UINT* count) override {
    if (count) *count = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  // A function that turns out to be missing fails the call itself, so that a page
  // call costs one trip to the page.
  HRESULT GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    // Only one name per call, so names of arguments are not accepted.
    if (count != 1 || !names || !names[0] || !ids) return E_INVALIDARG;
    QString name = QString::fromUtf16(names[0]);
    if (name.isEmpty()) return DISP_E_UNKNOWNNAME;
    std::lock_guard lock(mutex_);
    auto at = std::find(names_.begin(), names_.end(), name);
    // Ids are 1-based positions in names_, and names are never removed, so an id stays valid. For
    // example, "foo" gets 1, "bar" gets 2, and "foo" asked again gets 1.
    if (at == names_.end()) at = names_.insert(names_.end(), name);
    ids[0] = static_cast<DISPID>(at - names_.begin() + 1);
    return S_OK;
  }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                 UINT*) override {
    if (!(flags & DISPATCH_METHOD) || !params) return E_INVALIDARG;
    QString name;
    {
      std::lock_guard lock(mutex_);
      // An id of 0 or above the list size was never handed out. The name is copied so that the
      // lock is not held during the page call.
      if (id < 1 || static_cast<std::size_t>(id) > names_.size()) return DISP_E_MEMBERNOTFOUND;
      name = names_[static_cast<std::size_t>(id) - 1];
    }
    QStringList args;
    // rgvarg holds the arguments last first, so walking from cArgs down restores the call's order:
    // with three arguments, rgvarg[2] is the first. One non-string argument fails the whole call.
    for (UINT i = params->cArgs; i > 0; --i) {
      const VARIANT& v = params->rgvarg[i - 1];
      if (v.vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
      args.append(FromText(v.bstrVal));
    }
    // The generation ties the call to the page this document was made for.
    PageAnswer answer = document_->core()->CallPage(document_->generation(), name, args);
    if (!answer.ok) return DISP_E_EXCEPTION;
    if (result) {
      VariantInit(result);
      // With no value, result stays VT_EMPTY after VariantInit.
      if (answer.has_value) {
        result->vt = VT_BSTR;
        result->bstrVal = NewText(answer.value);
      }
    }
    return S_OK;
  }

 private:
  DocumentObject* document_;
  std::mutex mutex_;
  std::vector<QString> names_;
};

}  // namespace

HostCore* HostWindowObject::Core() {
  std::lock_guard lock(mutex_);
  return core_;
}
void HostWindowObject::Detach() {
  std::lock_guard lock(mutex_);
  core_ = nullptr;
}
HRESULT HostWindowObject::PostMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  // After Detach, Core() returns null and the message is not posted.
  HostCore* core = Core();
  if (!core) return E_FAIL;
  core->PostMessage(message, wparam, lparam);
  return S_OK;
}
std::intptr_t HostWindowObject::SendMessage(std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  HostCore* core = Core();
  return core ? core->SendMessage(message, wparam, lparam) : 0;
}
std::intptr_t HostWindowObject::SendCopyData(std::uintptr_t kind, const void* data, std::uint32_t size) {
  HostCore* core = Core();
  // Null data returns 0 without reaching the core.
  return core && data ? core->SendCopyData(kind, data, size) : 0;
}
std::intptr_t HostWindowObject::GetUserData() {
  HostCore* core = Core();
  return core ? core->UserData() : 0;
}
void HostWindowObject::SetUserData(std::intptr_t value) {
  if (HostCore* core = Core()) core->SetUserData(value);
}
const char* HostWindowObject::ClassName() { return HostCore::kClassName; }
const char* HostWindowObject::Title() { return HostCore::kTitle; }

HostCore* ViewObject::Core() {
  std::lock_guard lock(mutex_);
  return core_;
}
void ViewObject::Detach() {
  std::lock_guard lock(mutex_);
  core_ = nullptr;
}
HRESULT ViewObject::Draw(std::uint8_t* surface, std::int32_t width, std::int32_t height, std::int32_t stride) {
  // Three bytes per pixel: a width of 100 needs a stride of at least 300. Zero width or height
  // passes this check.
  if (!surface || width < 0 || height < 0 || stride < 3 * width) return E_INVALIDARG;
  HostCore* core = Core();
  return core && core->Draw(surface, width, height, stride) ? S_OK : E_FAIL;
}
HRESULT ViewObject::SetViewChangeSink(browser::IViewChangeSink* sink) {
  HostCore* core = Core();
  if (!core) return E_FAIL;
  core->SetViewChangeSink(sink);
  return S_OK;
}

HRESULT DocumentObject::get_URL(BSTR* url) {
  if (!url) return E_POINTER;
  *url = nullptr;
  QString text;
  // On failure *url stays null.
  if (!core_->PageInfo(generation_, &text, nullptr)) return E_FAIL;
  *url = NewText(text);
  return S_OK;
}
HRESULT DocumentObject::get_title(BSTR* title) {
  if (!title) return E_POINTER;
  *title = nullptr;
  QString text;
  if (!core_->PageInfo(generation_, nullptr, &text)) return E_FAIL;
  *title = NewText(text);
  return S_OK;
}
HRESULT DocumentObject::get_activeElementId(BSTR* id) {
  if (!id) return E_POINTER;
  *id = nullptr;
  QVariant value;
  // The script yields the focused element's id, or null when nothing is focused or the body has
  // focus.
  if (!core_->EvaluateOnPage(generation_,
                             "(function(){var e=document.activeElement;"
                             "return (e&&e!==document.body)?String(e.id):null;})()",
                             &value)) {
    return E_FAIL;
  }
  // S_FALSE leaves *id null: no element other than the body has focus.
  if (value.isNull() || !value.isValid()) return S_FALSE;
  *id = NewText(value.toString());
  return S_OK;
}
// Answered from what the host asked ahead of the repaint: the capture that calls this
// runs inside the browser's callbacks, where no page answer comes.
HRESULT DocumentObject::GetBodyClientSize(std::int32_t* width, std::int32_t* height) {
  if (!width || !height) return E_POINTER;
  *width = 0;
  *height = 0;
  int w = 0;
  int h = 0;
  // BodySize gives 1 when the size is known, 0 when there is no body, and any other value on
  // failure; the outputs stay 0 unless it gives 1.
  switch (core_->BodySize(generation_, &w, &h)) {
    case 1:
      *width = w;
      *height = h;
      return S_OK;
    case 0:
      return S_FALSE;  // no body
    default:
      return E_FAIL;
  }
}
HRESULT DocumentObject::get_Script(IDispatch** script) {
  if (!script) return E_POINTER;
  *script = new ScriptObject(this);
  return S_OK;
}

}  // namespace qbx::host
