#pragma once
// Page capture: after every repaint of the host's view, the page's client area as a
// 24-bit bitmap image into the capture buffer, unless the page has no title, is all
// black or is the frame already held.
#include <cstdint>
#include <mutex>
#include <vector>

#include "platform/browser/browser.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/page/web_page.h"

namespace qbx::uiengine {

// The browser frame around the page (window edges and the vertical scroll bar).
constexpr int SM_CXEDGE = 2;
constexpr int SM_CYEDGE = 2;
constexpr int SM_CXVSCROLL = 17;
constexpr int kViewWidth = 720;
constexpr int kViewHeight = 576;
constexpr int kSurfaceWidth = kViewWidth + 2 * SM_CXEDGE + SM_CXVSCROLL;
constexpr int kSurfaceHeight = kViewHeight + 2 * SM_CYEDGE;

class CCaptureModule {
 public:
  CCaptureModule() = default;
  ~CCaptureModule() { Uninitialize(); }
  CCaptureModule(const CCaptureModule&) = delete;
  CCaptureModule& operator=(const CCaptureModule&) = delete;

  int Initialize(IUnknown* view, std::int32_t host_value, CCaptureBuffer* buffer, CWebPage* page);
  int Uninitialize();
  // One capture; runs on the thread that reports the repaint.
  void OnViewChange();

 private:
  class Sink;

  std::mutex mutex_;
  browser::IBrowserView* view_ = nullptr;
  Sink* sink_ = nullptr;
  CCaptureBuffer* buffer_ = nullptr;
  CWebPage* page_ = nullptr;
  std::int32_t host_value_ = 0;
  std::vector<std::uint8_t> surface_;
  std::size_t stride_ = 0;
};

}  // namespace qbx::uiengine
