#pragma once
// The reader's property page (dialog 105): the file name, a Browse button, the READ box,
// the size and the position, refreshed by a 500 ms timer whose ticks arrive as WM_TIMER.
#include <functional>
#include <optional>
#include <string>

#include "reader_control.h"
#include "platform/dshow/property_page.h"

namespace zelfread {

constexpr int kPageDialog = 105;
constexpr int kPageTitle = 1004;
constexpr int kIdRead = 1007;
constexpr int kIdFileName = 1017;
constexpr int kIdBrowse = 1018;
constexpr int kIdFileSize = 1019;
constexpr int kIdPosition = 1020;
constexpr UINT kPageTimerMs = 500;
constexpr UINT kWmTimer = 0x0113;

class FileReaderPage : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  std::string Title() const override { return "Reader"; }
  const qbx::ui::DialogTemplate* Template() const override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;

  // The Open dialog: given its filter list, the chosen name or nothing (cancel). Without
  // one, the Open dialog of the screen; without a screen Browse is cancelled.
  using Chooser = std::function<std::optional<std::string>(const std::string& filters)>;
  void SetChooser(Chooser chooser) { chooser_ = std::move(chooser); }
  UINT timer_ms() const { return timer_ms_; }

 private:
  explicit FileReaderPage(LPUNKNOWN outer);
  void mark_dirty();
  void show_size();

  ReaderControl* control_ = nullptr;
  std::string name_;
  Chooser chooser_;
  UINT timer_ms_ = 0;
};

}  // namespace zelfread
