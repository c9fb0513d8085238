#pragma once
// The engine's hold on the page the host shows: calls the page's script functions and
// reports which page is shown and which element has the focus.
#include <optional>
#include <string>
#include <vector>

#include "platform/browser/browser.h"

namespace qbx::uiengine {

class CWebPage {
 public:
  CWebPage() = default;
  virtual ~CWebPage();
  CWebPage(const CWebPage&) = delete;
  CWebPage& operator=(const CWebPage&) = delete;

  // 0 at once for null; otherwise drops the held document and keeps the argument's
  // page document, 1, or 0 (and none) when it is no page document.
  int SetDocument(IUnknown* document);
  // The document's script object, with a reference the caller releases.
  bool GetJScript(IDispatch** script);
  // Calls the page function with the strings as arguments; 1 on success, 0 on any
  // failure. result, when given, receives the function's result.
  int CallJScript(const std::string& function, const std::vector<std::string>& arguments,
                  VARIANT* result = nullptr);
  // The three-string form: absent or empty arguments are left out.
  int CallJScript(const std::string& function, const std::string* argument1, const std::string* argument2,
                  const std::string* argument3, VARIANT* result = nullptr);
  // 1 when every requested item was read.
  int GetWebPageInfo(std::string* page_name, std::string* focused_id);
  // The held document with a reference the caller releases, or null.
  browser::IHTMLDocument2* Document() {
    if (document_) document_->AddRef();
    return document_;
  }

 private:
  browser::IHTMLDocument2* document_ = nullptr;
};

}  // namespace qbx::uiengine
