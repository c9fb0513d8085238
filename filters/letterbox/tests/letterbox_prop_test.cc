// The property page against a filter made in the test.
#include <gtest/gtest.h>

#include "filters/letterbox/letterbox.h"
#include "filters/letterbox/letterbox_prop.h"
#include "filters/letterbox/resource.h"
#include "platform/com/memory.h"

namespace {

// Stub page site that only records the flags of the latest OnStatusChange; AddRef and Release
// return fixed counts, so the page's references never free it, and QueryInterface refuses every
// interface.
class Site final : public IPropertyPageSite {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    last = flags;
    return S_OK;
  }
  HRESULT GetLocaleID(LCID*) override { return E_NOTIMPL; }
  HRESULT GetPageContainer(IUnknown**) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
  // Stays 0 until the page reports a status, which lets a test tell whether the page called the
  // site at all.
  DWORD last = 0;
};

class PageTest : public ::testing::Test {
 protected:
  // The filter holds two references: its own non-delegating one, and the one taken by the
  // ILetterbox query. TearDown releases both.
  void SetUp() override {
    HRESULT hr = S_OK;
    filter_ = CLetterbox::CreateInstance(nullptr, &hr);
    filter_->NonDelegatingAddRef();
    filter_->NonDelegatingQueryInterface(IID_ILetterbox, reinterpret_cast<void**>(&letterbox_));
    page_ = static_cast<CLetterboxProp*>(CLetterboxProp::CreateInstance(nullptr, &hr));
    page_->NonDelegatingAddRef();
    ASSERT_EQ(page_->SetPageSite(&site_), S_OK);
  }
  // The site is detached before the page is released, and ILetterbox is released before the
  // filter's own reference.
  void TearDown() override {
    page_->SetPageSite(nullptr);
    page_->NonDelegatingRelease();
    letterbox_->Release();
    filter_->NonDelegatingRelease();
  }
  // Reads one filter setting through a member pointer; v stays 0 if the getter fails.
  LONG get(HRESULT (ILetterbox::*getter)(LONG*)) {
    LONG v = 0;
    (letterbox_->*getter)(&v);
    return v;
  }
  // Hands the page the filter's ILetterbox as its only object, then activates it with no parent
  // window, so the dialog fields are filled from the filter.
  void open() {
    IUnknown* object = letterbox_;
    ASSERT_EQ(page_->SetObjects(1, &object), S_OK);
    ASSERT_EQ(page_->Activate(nullptr, nullptr, FALSE), S_OK);
  }
  std::string text(int id) { return GetDlgItem(page_->Dialog(), id)->text; }

  CUnknown* filter_ = nullptr;
  ILetterbox* letterbox_ = nullptr;
  CLetterboxProp* page_ = nullptr;
  Site site_;
};

// Before any object is set, the page holds 640 by 480. After open it shows the filter's 720 by
// 480. The caller frees the title string that GetPageInfo returns.
TEST_F(PageTest, ShowsTheFilterAndStartsAt640By480) {
  EXPECT_EQ(page_->PageWidth(), 640);
  EXPECT_EQ(page_->PageHeight(), 480);
  PROPPAGEINFO info{};
  ASSERT_EQ(page_->GetPageInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.pszTitle), u"Letterboxing Propertiers");
  CoTaskMemFree(info.pszTitle);
  open();
  EXPECT_EQ(text(IDC_OUTPUT_WIDTH), "720");
  EXPECT_EQ(text(IDC_OUTPUT_HEIGHT), "480");
  IUnknown* nothing = nullptr;
  EXPECT_EQ(page_->Deactivate(), S_OK);
  EXPECT_EQ(page_->SetObjects(0, &nothing), S_OK);
}

TEST_F(PageTest, DefaultActsAtOnce) {
  letterbox_->SetVertScale(2);
  letterbox_->SetHorzScale(2);
  open();
  // The WM_COMMAND wParam packs the control id in its low word and the notification in its high
  // word. A return of 1 means handled, and Default writes 640 by 480 and scales of 1 to the filter
  // straight away.
  EXPECT_EQ(page_->Deliver(WM_COMMAND, IDC_DEFAULT | (BN_CLICKED << 16), 0), 1);
  EXPECT_EQ(get(&ILetterbox::GetOutputWidth), 640);
  EXPECT_EQ(get(&ILetterbox::GetOutputHeight), 480);
  EXPECT_EQ(get(&ILetterbox::GetVertScale), 1);
  EXPECT_EQ(get(&ILetterbox::GetHorzScale), 1);
  EXPECT_EQ(text(IDC_OUTPUT_WIDTH), "640");
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(site_.last, PROPPAGESTATUS_DIRTY);
}

TEST_F(PageTest, ApplyKeepsTheValuesAndDisconnectWritesThem) {
  open();
  SetDlgItemText(page_->Dialog(), IDC_OUTPUT_WIDTH, "352");
  SetDlgItemText(page_->Dialog(), IDC_OUTPUT_HEIGHT, "288");
  // A single EN_CHANGE is enough to make the page dirty, even though both fields were changed.
  EXPECT_EQ(page_->Deliver(WM_COMMAND, IDC_OUTPUT_WIDTH | (EN_CHANGE << 16), 0), 1);
  EXPECT_EQ(page_->IsPageDirty(), S_OK);
  EXPECT_EQ(page_->Apply(), S_OK);
  EXPECT_EQ(page_->IsPageDirty(), S_FALSE);
  EXPECT_EQ(page_->PageWidth(), 352);
  EXPECT_EQ(get(&ILetterbox::GetOutputWidth), 720);  // Apply leaves the filter alone
  IUnknown* nothing = nullptr;
  // Disconnecting writes the values Apply kept (352 by 288) into the filter. A second disconnect
  // has no object and returns E_UNEXPECTED.
  EXPECT_EQ(page_->SetObjects(0, &nothing), S_OK);
  EXPECT_EQ(get(&ILetterbox::GetOutputWidth), 352);
  EXPECT_EQ(get(&ILetterbox::GetOutputHeight), 288);
  EXPECT_EQ(page_->SetObjects(0, &nothing), E_UNEXPECTED);
}

// Plain refuses every interface, so the page cannot get ILetterbox from it.
TEST_F(PageTest, WantsAnObjectWithTheInterface) {
  struct Plain final : IUnknown {
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
  } plain;
  IUnknown* object = &plain;
  EXPECT_EQ(page_->SetObjects(1, &object), E_NOINTERFACE);
}

}  // namespace
