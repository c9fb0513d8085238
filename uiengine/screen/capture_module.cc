/*
 * Captures the host's view after each repaint. Initialize gets the view's browser interface, fills
 * a blue drawing surface and registers a Sink. The view calls the sink, and the sink calls
 * OnViewChange, which draws the view into the surface, cuts the page's client area into a bitmap
 * image and hands it to the capture buffer with comparison on. Uninitialize unregisters the sink
 * and detaches it before releasing it, so a late call from the view finds no owner. The module's
 * mutex guards its pointers and the surface across these calls.
 */
#include "uiengine/screen/capture_module.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "platform/base/debug_log.h"
#include "platform/com/bstr.h"
#include "platform/base/clock.h"
#include "uiengine/screen/bitmap_image.h"

namespace qbx::uiengine {

// The view holds its own reference on the sink and may call it late: a detached sink
// does nothing.
class CCaptureModule::Sink : public browser::IViewChangeSink {
 public:
  // Starts with one reference, the one Uninitialize releases.
  explicit Sink(CCaptureModule* owner) : owner_(owner) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (iid == IID_IUnknown || iid == browser::IID_IViewChangeSink) {
      AddRef();
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  // The sink's lock is held across the call, so Detach waits for a capture in progress to end
  // before the owner may go.
  void STDMETHODCALLTYPE OnViewChange() override {
    std::lock_guard lock(mutex_);
    if (owner_) owner_->OnViewChange();
  }
  void Detach() {
    std::lock_guard lock(mutex_);
    owner_ = nullptr;
  }

 private:
  virtual ~Sink() = default;
  std::atomic<ULONG> refs_{1};
  std::mutex mutex_;
  CCaptureModule* owner_;
};

int CCaptureModule::Initialize(IUnknown* view, std::int32_t host_value, CCaptureBuffer* buffer, CWebPage* page) {
  Uninitialize();
  if (!view || !buffer || !page) return 0;
  browser::IBrowserView* browser_view = nullptr;
  // Uninitialize has already run, so on failure nothing is held.
  if (FAILED(view->QueryInterface(browser::IID_IBrowserView, reinterpret_cast<void**>(&browser_view)))) return 0;
  std::lock_guard lock(mutex_);
  view_ = browser_view;
  buffer_ = buffer;
  page_ = page;
  host_value_ = host_value;
  stride_ = bitmap::Stride(kSurfaceWidth, 24);
  // The surface starts blue, as the browser's frame does before its first paint.
  surface_.assign(stride_ * kSurfaceHeight, 0);
  for (int y = 0; y < kSurfaceHeight; ++y)
    for (int x = 0; x < kSurfaceWidth; ++x) surface_[y * stride_ + x * 3] = 0xFF;
  sink_ = new Sink(this);
  // A failed registration returns 0 with view and sink still held; Uninitialize, at the latest
  // from the destructor, releases them.
  if (FAILED(view_->SetViewChangeSink(sink_))) return 0;
  return 1;
}

int CCaptureModule::Uninitialize() {
  browser::IBrowserView* view;
  Sink* sink;
  {
    std::lock_guard lock(mutex_);
    view = std::exchange(view_, nullptr);
    sink = std::exchange(sink_, nullptr);
    buffer_ = nullptr;
    page_ = nullptr;
    host_value_ = 0;
  }
  // Handled after the module's lock is dropped: a callback in progress holds the sink's lock and
  // waits for the module's, so calling Detach under the module's lock could block both.
  if (view) {
    view->SetViewChangeSink(nullptr);
    view->Release();
  }
  if (sink) {
    sink->Detach();
    sink->Release();
  }
  std::lock_guard lock(mutex_);
  surface_.clear();
  return 1;
}

void CCaptureModule::OnViewChange() {
  std::lock_guard lock(mutex_);
  if (!view_ || !buffer_ || !page_) return;
  const std::uint32_t tick = base::tick_count();
  browser::IHTMLDocument2* document = page_->Document();
  if (!document) {
    base::trace("CCaptureModule::OnViewChange==> Failure! m_pBrowserDispatch->QueryInterface\n");
    return;
  }
  BSTR title = nullptr;
  HRESULT hr = document->get_title(&title);
  // A null, empty or unreadable title counts as no page, and nothing is captured.
  const bool titled = SUCCEEDED(hr) && title && title[0] != 0;
  SysFreeString(title);
  // A page without a body has no client area: 0 x 0, nothing is stored.
  std::int32_t w = 0, h = 0;
  if (titled && document->GetBodyClientSize(&w, &h) != S_OK) w = h = 0;
  document->Release();
  if (!titled) return;
  // The whole surface is drawn; the client size then picks the part kept, from the top-left, since
  // Build copies each row from its start.
  if (FAILED(view_->Draw(surface_.data(), kSurfaceWidth, kSurfaceHeight, static_cast<std::int32_t>(stride_)))) return;
  // A client area larger than the surface is cut to it.
  w = std::clamp(w, 0, kSurfaceWidth);
  h = std::clamp(h, 0, kSurfaceHeight);
  if (w < 1 || h < 1) return;
  std::vector<std::uint8_t> image = bitmap::Build(surface_.data(), stride_, static_cast<std::uint32_t>(w),
                                                  static_cast<std::uint32_t>(h));
  // Only the pixel part is checked; a single non-zero byte keeps the image.
  const bool black = std::all_of(image.begin() + bitmap::kSize, image.end(), [](std::uint8_t b) { return b == 0; });
  if (black) return;
  // Compare is on: the buffer drops the image when it equals the page already held.
  buffer_->SetBuffer(image.data(), static_cast<std::uint32_t>(image.size()), tick, w, h, 1, kKindPage);
}

}  // namespace qbx::uiengine
