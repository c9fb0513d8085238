/*
 * Tests CWebPage against a fake document whose function f echoes each argument in angle brackets,
 * so the result text shows exactly which arguments arrived and in what order.
 */
#include "uiengine/page/web_page.h"

#include <gtest/gtest.h>

#include "testkit/fake_browser.h"
#include "uiengine/page/page_name.h"

namespace qbx::uiengine {
namespace {

using browser::fake::PageCall;

class WebPageTest : public ::testing::Test {
 protected:
  WebPageTest() {
    document_->Define("f", [](const std::vector<std::string>& args) {
      std::string joined;
      for (const auto& a : args) joined += "<" + a + ">";
      return joined;
    });
  }
  ~WebPageTest() override { document_->Release(); }
  browser::fake::Document* document_ = new browser::fake::Document;
};

TEST_F(WebPageTest, WithoutADocumentEveryCallFails) {
  CWebPage page;
  std::string name, id;
  EXPECT_EQ(page.CallJScript("f", {"1"}), 0);
  EXPECT_EQ(page.GetWebPageInfo(&name, &id), 0);
  // A non-null starting value, so that the test sees GetJScript clear it before failing.
  IDispatch* script = reinterpret_cast<IDispatch*>(1);
  EXPECT_FALSE(page.GetJScript(&script));
  EXPECT_EQ(script, nullptr);
  EXPECT_EQ(page.SetDocument(nullptr), 0);
  EXPECT_TRUE(document_->Calls().empty());
}

TEST_F(WebPageTest, AnObjectThatIsNoPageLeavesNoDocument) {
  CWebPage page;
  ASSERT_EQ(page.SetDocument(document_), 1);
  // 2 is the fixture's reference plus the one that the page's QueryInterface took.
  EXPECT_EQ(document_->refs(), 2u);
  auto* plain = new browser::fake::Plain;
  // A failed SetDocument still drops the earlier document first, so the page is left with none.
  EXPECT_EQ(page.SetDocument(plain), 0);
  plain->Release();
  EXPECT_EQ(document_->refs(), 1u) << "the earlier document was let go";
  EXPECT_EQ(page.CallJScript("f", {}), 0);
}

TEST_F(WebPageTest, EmptyArgumentsAreLeftOutAndTheResultIsCopied) {
  CWebPage page;
  ASSERT_EQ(page.SetDocument(document_), 1);
  const std::string empty, b = "b", c = "c";
  // Null pointers and empty strings are both dropped and the rest keep their order, so (b, empty,
  // c) calls f(b, c) and the result is "<b><c>".
  struct Case {
    const std::string* a1;
    const std::string* a2;
    const std::string* a3;
    std::vector<std::string> passed;
  } cases[] = {
      {&empty, &b, &empty, {"b"}},
      {nullptr, nullptr, &c, {"c"}},
      {&b, &empty, &c, {"b", "c"}},
      {nullptr, nullptr, nullptr, {}},
  };
  for (const auto& k : cases) {
    VARIANT result;
    VariantInit(&result);
    EXPECT_EQ(page.CallJScript("f", k.a1, k.a2, k.a3, &result), 1);
    EXPECT_EQ(document_->Calls().back(), (PageCall{"f", k.passed}));
    std::string expected;
    for (const auto& a : k.passed) expected += "<" + a + ">";
    ASSERT_EQ(result.vt, VT_BSTR);
    EXPECT_EQ(browser::fake::TextOf(result.bstrVal), expected);
    VariantClear(&result);
  }
  // An unknown name fails at the name lookup.
  EXPECT_EQ(page.CallJScript("missing", {"x"}), 0);
  // The script object itself becomes unavailable, so the call fails before the lookup.
  document_->fail_script = true;
  EXPECT_EQ(page.CallJScript("f", {"x"}), 0);
}

TEST_F(WebPageTest, PageNameAndFocusedElement) {
  CWebPage page;
  ASSERT_EQ(page.SetDocument(document_), 1);
  // Query and fragment are cut before folders, so "/a.b/c" in a query moves neither the name nor
  // the extension; backslashes also separate folders.
  struct Case {
    const char* url;
    const char* name;
  } cases[] = {
      {"file:///opt/qbx/Users/00-0A/Music.HTM", "MUSIC"},
      {"file:///opt/qbx/menu.htm?kind=2&folder=/a.b/c", "MENU"},
      {"file:///opt/qbx/list.htm#top", "LIST"},
      {"file:///opt/qbx/noext", "NOEXT"},
      {"C:\\pages\\Pictures.htm", "PICTURES"},
  };
  // The id is compared upper-cased, so "Videos" reads as VIDEOS for every URL.
  document_->active_id = "Videos";
  for (const auto& c : cases) {
    document_->url = c.url;
    std::string name, id;
    EXPECT_EQ(page.GetWebPageInfo(&name, &id), 1);
    EXPECT_EQ(name, c.name) << c.url;
    EXPECT_EQ(id, "VIDEOS");
  }
  // Asking for nothing reads nothing and succeeds.
  EXPECT_EQ(page.GetWebPageInfo(nullptr, nullptr), 1);
  document_->active_id.reset();
  std::string name, id;
  // Without a focused element, only a request that includes the id fails.
  EXPECT_EQ(page.GetWebPageInfo(&name, &id), 0) << "no focused element";
  EXPECT_EQ(page.GetWebPageInfo(&name, nullptr), 1);
  document_->fail_url = true;
  // A failed URL read fails a request for the page name.
  EXPECT_EQ(page.GetWebPageInfo(&name, nullptr), 0);
}

}  // namespace
}  // namespace qbx::uiengine
