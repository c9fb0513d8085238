#pragma once
// The multiplexer's two property pages: the pack size ("Muxer properties", dialog 101)
// and the about page (dialog 102).
#include <cstdint>

#include "mux_config.h"
#include "platform/dshow/dshow.h"

namespace zelmux {

// Controls of dialog 101.
constexpr int kIdSyncStream = 1000;  // hidden, disabled, no effect
constexpr int kIdSize2324 = 1001;
constexpr int kIdSize2048 = 1002;
constexpr int kIdSizeCompact = 1003;
constexpr int kIdRate8M = 1004;  // hidden, disabled, no effect
constexpr int kIdGroup = -1;     // the group box has no id of its own
// Controls of dialog 102.
constexpr int kIdAboutTitle = 1000;
constexpr int kIdAboutVersion = 1001;

class MuxPropertiesPage : public CBasePropertyPage {
 public:
  static constexpr int kDialog = 101, kTitle = 1;
  explicit MuxPropertiesPage(LPUNKNOWN unk);
  ~MuxPropertiesPage() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
  std::string Title() const override { return "Muxer properties"; }
  const qbx::ui::DialogTemplate* Template() const override;

 private:
  MuxConfig* config_ = nullptr;
  uint32_t size_ = 2048;
};

class MuxAboutPage : public CBasePropertyPage {
 public:
  static constexpr int kDialog = 102, kTitle = 5;
  static constexpr const char* kVersion = "V 1.0.4";
  explicit MuxAboutPage(LPUNKNOWN unk);
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  HRESULT OnConnect(IUnknown*) override { return S_OK; }
  HRESULT OnDisconnect() override { return S_OK; }
  HRESULT OnApplyChanges() override { return S_OK; }
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
  std::string Title() const override { return "About"; }
  const qbx::ui::DialogTemplate* Template() const override;
};

}  // namespace zelmux
