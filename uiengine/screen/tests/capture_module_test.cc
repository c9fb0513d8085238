// The page capture against the scripted browser: what reaches the capture buffer after
// each repaint, and a view that calls its sink after the module let go.
#include "uiengine/screen/capture_module.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/base/byte_order.h"
#include "testkit/fake_browser.h"
#include "uiengine/screen/bitmap_image.h"
#include "platform/sys/event.h"

namespace qbx::uiengine {
namespace {

namespace fake = browser::fake;

class CaptureTest : public ::testing::Test {
 protected:
  CaptureTest() {
    buffer_.Create(kCaptureCapacity, &frame_, 0);
    page_.SetDocument(document_);
  }
  ~CaptureTest() override {
    module_.Uninitialize();
    view_->Release();
    document_->Release();
  }
  void Start() { ASSERT_EQ(module_.Initialize(view_, 7, &buffer_, &page_), 1); }
  // The held item: empty when nothing was stored.
  std::vector<std::uint8_t> Held() {
    std::vector<std::uint8_t> out(kCaptureCapacity);
    std::uint32_t length = 0;
    held_kind_ = buffer_.GetBuffer(out.data(), &length, nullptr);
    out.resize(length);
    return out;
  }
  static std::uint32_t Width(const std::vector<std::uint8_t>& image) { return base::get_le32(&image[bitmap::kWidth]); }
  static std::uint32_t Height(const std::vector<std::uint8_t>& image) { return base::get_le32(&image[bitmap::kHeight]); }

  sys::Event frame_;
  CCaptureBuffer buffer_;
  CWebPage page_;
  fake::View* view_ = new fake::View;
  fake::Document* document_ = new fake::Document;
  CCaptureModule module_;
  std::uint32_t held_kind_ = 0;
};

TEST_F(CaptureTest, NoViewNoCapture) {
  EXPECT_EQ(module_.Initialize(nullptr, 0, &buffer_, &page_), 0);
  auto* plain = new fake::Plain;
  EXPECT_EQ(module_.Initialize(plain, 0, &buffer_, &page_), 0) << "no browser view behind it";
  plain->Release();
  EXPECT_EQ(module_.Initialize(view_, 0, nullptr, &page_), 0);
}

TEST_F(CaptureTest, APageIsCapturedAtItsBodySizeOnlyWithATitle) {
  Start();
  document_->title = "";
  view_->Repaint(0, 0, 255);
  EXPECT_TRUE(buffer_.IsEmpty()) << "pages without a title are never captured";

  document_->title = "Menu";
  view_->Repaint(0, 0, 255);
  auto image = Held();
  ASSERT_EQ(held_kind_, kKindPage);
  EXPECT_EQ(Width(image), 720u);
  EXPECT_EQ(Height(image), 576u);
  EXPECT_EQ(image.size(), bitmap::kSize + bitmap::Stride(720, 24) * 576);
  EXPECT_EQ(image[bitmap::kSize + 2], 255) << "red, as B, G, R";

  // A smaller page is cut to its body; the screen update places it (x 40, y 48).
  document_->body = std::pair<std::int32_t, std::int32_t>{640, 480};
  view_->Repaint(0, 255, 0);
  image = Held();
  EXPECT_EQ(Width(image), 640u);
  EXPECT_EQ(Height(image), 480u);
  EXPECT_EQ(image.size(), bitmap::kSize + bitmap::Stride(640, 24) * 480);

  // A body wider than the browser's surface is cut to the surface.
  document_->body = std::pair<std::int32_t, std::int32_t>{5000, 100};
  view_->Repaint(0, 255, 1);
  EXPECT_EQ(Width(Held()), static_cast<std::uint32_t>(kSurfaceWidth));
}

TEST_F(CaptureTest, NoBodyNoDrawAndAllBlackStoreNothing) {
  Start();
  document_->body.reset();
  view_->Repaint(0, 0, 255);
  EXPECT_TRUE(buffer_.IsEmpty()) << "a document without a body";
  document_->body = std::pair<std::int32_t, std::int32_t>{720, 576};
  view_->fail_draw = true;
  view_->Repaint(0, 0, 255);
  EXPECT_TRUE(buffer_.IsEmpty()) << "the view could not draw";
  view_->fail_draw = false;

  view_->Repaint(0, 0, 0);
  EXPECT_TRUE(buffer_.IsEmpty()) << "all black";
  // A dot beside the client area (on the frame's scroll bar) is not the page.
  view_->SetDot(kViewWidth + 5, 10, 255, 255, 255);
  view_->Repaint(0, 0, 0);
  EXPECT_TRUE(buffer_.IsEmpty());
  // One pixel that is not black is enough, even the last one.
  view_->SetDot(kViewWidth - 1, kViewHeight - 1, 0, 0, 1);
  view_->Repaint(0, 0, 0);
  EXPECT_FALSE(buffer_.IsEmpty());
}

TEST_F(CaptureTest, ASinkCalledAfterTheModuleLetGoDoesNothing) {
  Start();
  browser::IViewChangeSink* sink = view_->Sink();
  ASSERT_NE(sink, nullptr);
  EXPECT_EQ(module_.Uninitialize(), 1);
  EXPECT_EQ(view_->Sink(), nullptr) << "the view was told to let go";
  sink->OnViewChange();
  EXPECT_TRUE(buffer_.IsEmpty());
  // Started again, the old sink still does nothing; the new one captures.
  Start();
  sink->OnViewChange();
  EXPECT_TRUE(buffer_.IsEmpty());
  view_->Repaint(0, 0, 255);
  EXPECT_FALSE(buffer_.IsEmpty());
  {
    CCaptureModule gone;
    ASSERT_EQ(gone.Initialize(view_, 0, &buffer_, &page_), 1);
    sink->Release();
    sink = view_->Sink();
  }
  sink->OnViewChange();  // its module is destroyed
  sink->Release();
}

}  // namespace
}  // namespace qbx::uiengine
