/*
 * Holds one page document and drives its script through IDispatch: SetDocument swaps the held
 * document, GetJScript fetches its script object, and CallJScript looks a function up by name,
 * then invokes it with string arguments. GetWebPageInfo reads the URL and the focused element's id
 * and upper-cases both. Each BSTR received here is freed here, and the document reference belongs
 * to this object, which releases it on replacement and on destruction.
 */
#include "uiengine/page/web_page.h"

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "uiengine/page/page_name.h"

namespace qbx::uiengine {
namespace {

// Passed as the locale of the function-name lookup.
constexpr LCID kSystemDefaultLocale = 2048;

// Converts and frees in one step; a null BSTR gives an empty string.
std::string TakeText(BSTR text) {
  std::string out = text ? base::utf16_to_utf8(std::u16string_view(text, SysStringLen(text))) : std::string();
  SysFreeString(text);
  return out;
}

}  // namespace

CWebPage::~CWebPage() {
  if (document_) document_->Release();
}

int CWebPage::SetDocument(IUnknown* document) {
  if (!document) return 0;
  // The held document is let go before the query, so a failed query leaves none rather than the
  // old one.
  if (document_) {
    document_->Release();
    document_ = nullptr;
  }
  void* held = nullptr;
  // A success without an interface pointer also counts as failure.
  if (FAILED(document->QueryInterface(browser::IID_IHTMLDocument2, &held)) || !held) return 0;
  document_ = static_cast<browser::IHTMLDocument2*>(held);
  return 1;
}

bool CWebPage::GetJScript(IDispatch** script) {
  if (!script) return false;
  *script = nullptr;
  if (!document_) return false;
  // A success that yields a null script object still counts as failure.
  return SUCCEEDED(document_->get_Script(script)) && *script;
}

int CWebPage::CallJScript(const std::string& function, const std::vector<std::string>& arguments,
                          VARIANT* result) {
  if (!document_) return 0;
  IDispatch* script = nullptr;
  if (!GetJScript(&script)) return 0;
  std::u16string name = base::utf8_to_utf16(function);
  BSTR name_text = SysAllocStringLen(name.data(), static_cast<UINT>(name.size()));
  DISPID id = 0;
  HRESULT hr = script->GetIDsOfNames(IID_NULL, &name_text, 1, kSystemDefaultLocale, &id);
  SysFreeString(name_text);
  // An unknown function name fails here, before any argument is built.
  if (FAILED(hr)) {
    base::trace("%s==> Function call failed cannot GetIDsOfNames\n", function.c_str());
    script->Release();
    return 0;
  }
  // IDispatch takes the arguments last one first.
  std::vector<VARIANT> args(arguments.size());
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    // Filled in reverse: arguments (b, c) give args [c, b].
    VARIANT& v = args[arguments.size() - 1 - i];
    VariantInit(&v);
    std::u16string text = base::utf8_to_utf16(arguments[i]);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  DISPPARAMS params{};
  params.rgvarg = args.empty() ? nullptr : args.data();
  params.cArgs = static_cast<UINT>(args.size());
  VARIANT local;
  VariantInit(&local);
  EXCEPINFO exception{};
  UINT arg_error = 0;
  hr = script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &local, &exception, &arg_error);
  // The argument strings and any exception texts are freed whether the call succeeded or not;
  // SysFreeString does nothing for null.
  for (auto& v : args) VariantClear(&v);
  SysFreeString(exception.bstrSource);
  SysFreeString(exception.bstrDescription);
  SysFreeString(exception.bstrHelpFile);
  int ok = 0;
  if (SUCCEEDED(hr)) {
    if (result) {
      // A failed copy leaves its error code in result as VT_ERROR, yet the call still counts as
      // done.
      HRESULT copied = VariantCopy(result, &local);
      if (FAILED(copied)) {
        result->vt = VT_ERROR;
        result->scode = copied;
      }
    }
    ok = 1;
  }
  VariantClear(&local);
  script->Release();
  return ok;
}

int CWebPage::CallJScript(const std::string& function, const std::string* argument1, const std::string* argument2,
                          const std::string* argument3, VARIANT* result) {
  std::vector<std::string> arguments;
  for (const auto* a : {argument1, argument2, argument3}) {
    if (a && !a->empty()) arguments.push_back(*a);
  }
  return CallJScript(function, arguments, result);
}

int CWebPage::GetWebPageInfo(std::string* page_name, std::string* focused_id) {
  if (!document_) {
    base::trace("CWebPage::GetWebPageInfo==> Failure no document set\n");
    return 0;
  }
  if (page_name) {
    BSTR url = nullptr;
    // Any BSTR that was filled in is freed before returning.
    if (FAILED(document_->get_URL(&url))) {
      SysFreeString(url);
      base::trace("CWebPage::GetWebPageInfo==> get_URL() failed\n");
      return 0;
    }
    *page_name = PageNameOfUrl(TakeText(url));
  }
  if (focused_id) {
    BSTR id = nullptr;
    // Anything but S_OK, S_FALSE included, or a null id means there is no focused element.
    if (document_->get_activeElementId(&id) != S_OK || !id) {
      SysFreeString(id);
      base::trace("CWebPage::GetWebPageInfo==> get_activeElement() failed\n");
      return 0;
    }
    *focused_id = UpperAscii(TakeText(id));
  }
  return 1;
}

}  // namespace qbx::uiengine
