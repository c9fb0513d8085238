/*
 * Implements the reader's property page. On connect it takes the filter's ReaderControl and caches
 * the file name. The dialog shows the name, the READ state, the size and the position, and a timer
 * refreshes the size and position. Editing the name or choosing a file marks the page dirty, and
 * Apply loads the name through LoadFile. The READ box calls SignalReader at once, with no wait for
 * Apply.
 */
#include "filters/zelfread/reader_page.h"

#include <new>

#include "platform/ui/desktop_box.h"
#include "platform/ui/dialog_template.h"

#include "platform/base/text.h"

namespace zelfread {

namespace {

// The Open dialog's filters: "MPEG Files (*.mpg)" / "*.mpg", "All Files (*.*)" / "*.*".
constexpr char kFilterList[] = "MPEG Files (*.mpg)\0*.mpg\0All Files (*.*)\0*.*\0";
// The length comes from sizeof, so the embedded NULs and the literal's own terminator are kept,
// and the list ends in the two NULs the Open dialog expects.
const std::string kOpenFilters(kFilterList, sizeof kFilterList);




}  // namespace

CUnknown* FileReaderPage::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* page = new (std::nothrow) FileReaderPage(outer);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

// Page built from dialog kPageDialog with title resource kPageTitle.
FileReaderPage::FileReaderPage(LPUNKNOWN outer) : CBasePropertyPage("FileReaderPage", outer, kPageDialog, kPageTitle) {}

HRESULT FileReaderPage::OnConnect(IUnknown* object) {
  ReaderControl* control = nullptr;
  // Refuses any object without ReaderControl, and keeps any earlier connection in that case.
  if (FAILED(object->QueryInterface(IID_ReaderControl, reinterpret_cast<void**>(&control))) || !control) {
    return E_NOINTERFACE;
  }
  // Reconnecting releases the earlier control before the new one replaces it.
  if (control_) control_->Release();
  control_ = control;
  char16_t name[260] = {};
  control_->GetFileName(name);
  // The name is cached as UTF-8 for the dialog and for the dirty check.
  name_ = qbx::base::utf16_to_utf8(name);
  DWORD size = 0;
  control_->GetSizeMB(&size);
  return S_OK;
}

HRESULT FileReaderPage::OnDisconnect() {
  // Disconnecting without a connection is E_UNEXPECTED.
  if (!control_) return E_UNEXPECTED;
  control_->Release();
  control_ = nullptr;
  return S_OK;
}

void FileReaderPage::mark_dirty() {
  m_bDirty = TRUE;
  // Tells the page site so the frame can enable Apply.
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

void FileReaderPage::show_size() {
  // Callers in this file reach this only with control_ set.
  DWORD size = 0;
  control_->GetSizeMB(&size);
  SetDlgItemInt(m_Dlg, kIdFileSize, size, FALSE);
}

INT_PTR FileReaderPage::OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  // Until connected, all messages go to the base page.
  if (!control_) return CBasePropertyPage::OnReceiveMessage(dialog, message, wparam, lparam);
  switch (message) {
    case WM_INITDIALOG:
      SetDlgItemText(dialog, kIdFileName, name_.c_str());
      CheckDlgButton(dialog, kIdRead, control_->IsReading() ? BST_CHECKED : BST_UNCHECKED);
      show_size();
      SetDlgItemInt(dialog, kIdPosition, static_cast<UINT>(control_->GetPositionKB()), FALSE);
      timer_ms_ = kPageTimerMs;
      // Timer id 1; its ticks come back as kWmTimer.
      SetTimer(dialog, 1, kPageTimerMs, nullptr);
      return 1;
    case kWmTimer:
      control_->IsOpen();
      show_size();
      SetDlgItemInt(dialog, kIdPosition, static_cast<UINT>(control_->GetPositionKB()), FALSE);
      return 1;
    case WM_COMMAND: {
      const int id = LOWORD(wparam);
      const UINT code = HIWORD(wparam);
      if (id == kIdFileName && code == EN_CHANGE) {
        char text[260] = {};
        GetDlgItemText(dialog, kIdFileName, text, sizeof text);
        // Dirty only when the text differs from the cached name. Typing the old name back does not
        // clear it.
        if (name_ != text) mark_dirty();
      } else if (id == kIdBrowse && code == BN_CLICKED) {
        // Without a chooser of the caller's, the Open dialog when there is a screen.
        const std::optional<std::string> chosen = chooser_ ? chooser_(kOpenFilters) : qbx::ui::open_file_dialog(kOpenFilters);
        // A chosen name of 260 characters or more is ignored, to match the 260-char text buffers.
        if (chosen && chosen->size() < 260) {
          SetDlgItemText(dialog, kIdFileName, chosen->c_str());
          mark_dirty();
        }
      } else if (id == kIdRead && code == BN_CLICKED) {
        // The click signals the reader at once; the box's check state is not read.
        control_->SignalReader(0);
      }
      return 1;
    }
    case WM_DESTROY:
      // After destruction, timer_ms() reports 0.
      timer_ms_ = 0;
      KillTimer(dialog, 1);
      return 0;
    default:
      return CBasePropertyPage::OnReceiveMessage(dialog, message, wparam, lparam);
  }
}

HRESULT FileReaderPage::OnApplyChanges() {
  if (!control_) return E_UNEXPECTED;
  char text[260] = {};
  GetDlgItemText(m_Dlg, kIdFileName, text, sizeof text);
  // The typed text is passed to the filter as UTF-16. Then the cached name and size are refreshed
  // and the page is marked clean.
  const std::u16string wide = qbx::base::utf8_to_utf16(text);
  control_->LoadFile(wide.c_str());
  name_ = text;
  show_size();
  m_bDirty = FALSE;
  return S_OK;
}

const qbx::ui::DialogTemplate* FileReaderPage::Template() const {
  using qbx::ui::Control;
  // Built once on first call. The size is 199 by 113 dialog units, and static labels use id -1.
  static const qbx::ui::DialogTemplate t{kPageDialog, "Reader", 199, 113,
      {{-1, Control::Text, "FileName", 7, 7, 120, 8},
       {kIdFileName, Control::Edit, "", 7, 17, 130, 13},
       {kIdBrowse, Control::PushButton, "Browse...", 142, 16, 50, 14},
       {kIdRead, Control::CheckBox, "READ", 7, 36, 60, 10},
       {-1, Control::Text, "File Size (KB)", 7, 56, 95, 8},
       {kIdFileSize, Control::Text, "", 105, 56, 87, 8},
       {-1, Control::Text, "Current Position (KB)", 7, 70, 95, 8},
       {kIdPosition, Control::Text, "", 105, 70, 87, 8}},
      {}};
  return &t;
}

}  // namespace zelfread
