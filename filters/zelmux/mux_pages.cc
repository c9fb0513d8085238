/*
 * Implements the muxer's two property pages. The properties page takes a MuxConfig reference in
 * OnConnect and loads the current pack size into size_. When the dialog opens, that size becomes
 * the checked radio button. A click stores the new size and marks the page dirty, and
 * OnApplyChanges hands size_ to SetPacketSize. The about page only fills two text controls at
 * WM_INITDIALOG, and Template supplies the control layout for both dialogs.
 */
#include "filters/zelmux/mux_pages.h"

#include "platform/ui/dialog_template.h"

#include <new>

#include "filters/zelmux/packet_size.h"

namespace zelmux {

namespace {

// One row for lay_out: the control id, its text, and one flag that governs both visibility and
// enablement.
struct Control {
  int id;
  const char* text;
  bool shown;  // hidden ones are disabled as well
};

// Dialog 101 as its template lays it out.
const Control kPropertiesDialog[] = {
    {kIdGroup, " MPEG2 Packsize ", true},
    {kIdSize2324, "2324 Bytes (S)VCD", true},
    {kIdSize2048, "2048 Bytes DVD", true},
    {kIdSizeCompact, "compact", true},
    {kIdSyncStream, "Sync stream / correct errors", false},
    {kIdRate8M, "Set MPEG Rate to 8Mbps", false},
};

// Sets the text even on hidden controls, so both the shown and the hidden rows of the table go
// through the same three calls.
void lay_out(HWND dialog, const Control* controls, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    SetDlgItemText(dialog, controls[i].id, controls[i].text);
    HWND c = GetDlgItem(dialog, controls[i].id);
    ShowWindow(c, controls[i].shown ? SW_SHOW : SW_HIDE);
    EnableWindow(c, controls[i].shown ? TRUE : FALSE);
  }
}

// Returns 0 for any size that matches none of the three buttons, and the caller then checks
// nothing. kPacketSizeCompact is itself 0, so a size of 0 maps to the compact button, while 1500
// maps to 0.
int button_of(uint32_t size) {
  switch (size) {
    case kPacketSizeSvcd: return kIdSize2324;
    case kPacketSizeDvd: return kIdSize2048;
    case kPacketSizeCompact: return kIdSizeCompact;
    default: return 0;
  }
}

}  // namespace

MuxPropertiesPage::MuxPropertiesPage(LPUNKNOWN unk)
    : CBasePropertyPage("MuxPropertiesPage", unk, kDialog, kTitle) {}

// Releases the reference OnConnect took, for the case where OnDisconnect never ran.
MuxPropertiesPage::~MuxPropertiesPage() {
  if (config_) config_->Release();
}

// On allocation failure this returns null and reports E_OUTOFMEMORY only when phr is non-null.
CUnknown* MuxPropertiesPage::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* p = new (std::nothrow) MuxPropertiesPage(unk);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

HRESULT MuxPropertiesPage::OnConnect(IUnknown* object) {
  // Drops an earlier reference first, so a second connect does not hold two.
  if (config_) {
    config_->Release();
    config_ = nullptr;
  }
  // A failed query leaves config_ null, so OnApplyChanges and OnDisconnect later return
  // E_UNEXPECTED.
  if (!object || FAILED(object->QueryInterface(IID_MuxConfig, reinterpret_cast<void**>(&config_))) || !config_) {
    config_ = nullptr;
    return E_NOINTERFACE;
  }
  // The page shows 2048 unless GetPacketSize writes a value; its return value is not checked.
  DWORD size = kPacketSizeDvd;
  config_->GetPacketSize(&size);
  size_ = size;
  return S_OK;
}

HRESULT MuxPropertiesPage::OnDisconnect() {
  if (!config_) return E_UNEXPECTED;
  config_->Release();
  config_ = nullptr;
  return S_OK;
}

// The filter decides whether size_ is accepted, and its HRESULT goes straight back to the frame.
HRESULT MuxPropertiesPage::OnApplyChanges() {
  if (!config_) return E_UNEXPECTED;
  return config_->SetPacketSize(size_);
}

INT_PTR MuxPropertiesPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_INITDIALOG: {
      lay_out(dialog, kPropertiesDialog, sizeof kPropertiesDialog / sizeof kPropertiesDialog[0]);
      // All three buttons are cleared first, so a size that button_of maps to 0 leaves the group
      // with nothing checked.
      for (int id : {kIdSize2324, kIdSize2048, kIdSizeCompact}) CheckDlgButton(dialog, id, BST_UNCHECKED);
      // CheckRadioButton treats ids 1001 to 1003 as one range, so the three radio ids must stay
      // consecutive.
      if (int id = button_of(size_)) CheckRadioButton(dialog, kIdSize2324, kIdSizeCompact, id);
      return 1;
    }
    case WM_COMMAND: {
      // The low word of wparam is the control id.
      const int id = static_cast<int>(wparam & 0xFFFF);
      uint32_t size = 0;
      switch (id) {
        case kIdSize2324: size = kPacketSizeSvcd; break;
        case kIdSize2048: size = kPacketSizeDvd; break;
        case kIdSizeCompact: size = kPacketSizeCompact; break;
        // Commands from any other control, including the hidden checkboxes, change nothing and
        // leave the page clean.
        default: return 1;
      }
      size_ = size;
      CheckRadioButton(dialog, kIdSize2324, kIdSizeCompact, id);
      // This only lets the frame enable Apply; the filter sees the new size at OnApplyChanges.
      m_bDirty = TRUE;
      if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
      return 1;
    }
    default:
      return CBasePropertyPage::OnReceiveMessage(dialog, message, wparam, lparam);
  }
}

MuxAboutPage::MuxAboutPage(LPUNKNOWN unk) : CBasePropertyPage("MuxAboutPage", unk, kDialog, kTitle) {}

CUnknown* MuxAboutPage::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* p = new (std::nothrow) MuxAboutPage(unk);
  if (!p && phr) *phr = E_OUTOFMEMORY;
  return p;
}

// Returns 0 for every message and never calls the base handler.
INT_PTR MuxAboutPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM, LPARAM) {
  if (message == WM_INITDIALOG) {
    SetDlgItemText(dialog, kIdAboutTitle, "Tarnwick Marlox MPEG2 Muxer");
    SetDlgItemText(dialog, kIdAboutVersion, kVersion);
  }
  return 0;
}

}  // namespace zelmux

namespace zelmux {

// The dialogs as a frame shows them; the texts are set again at WM_INITDIALOG.
const qbx::ui::DialogTemplate* MuxPropertiesPage::Template() const {
  using qbx::ui::Control;
  // The template is built once, on the first call, and shared by every page instance; its texts
  // match kPropertiesDialog.
  static const qbx::ui::DialogTemplate t{kDialog, "Muxer properties", 180, 100,
      {{kIdGroup, Control::GroupBox, " MPEG2 Packsize ", 7, 7, 166, 56},
       {kIdSize2324, Control::RadioButton, "2324 Bytes (S)VCD", 16, 20, 150, 10},
       {kIdSize2048, Control::RadioButton, "2048 Bytes DVD", 16, 33, 150, 10},
       {kIdSizeCompact, Control::RadioButton, "compact", 16, 46, 150, 10},
       {kIdSyncStream, Control::CheckBox, "Sync stream / correct errors", 7, 70, 166, 10},
       {kIdRate8M, Control::CheckBox, "Set MPEG Rate to 8Mbps", 7, 84, 166, 10}},
      {}};
  return &t;
}

const qbx::ui::DialogTemplate* MuxAboutPage::Template() const {
  using qbx::ui::Control;
  // The two text controls start empty and are filled at WM_INITDIALOG.
  static const qbx::ui::DialogTemplate t{kDialog, "About", 180, 100,
      {{kIdAboutTitle, Control::Text, "", 7, 7, 166, 8}, {kIdAboutVersion, Control::Text, "", 7, 20, 166, 8}}, {}};
  return &t;
}

}  // namespace zelmux
