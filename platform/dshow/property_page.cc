/*
 * Emulates the Win32 dialog calls on an in-memory HWND__ whose controls, flags and timers are
 * plain fields, so a property page runs without a window system. CBasePropertyPage keeps the
 * IPropertyPage order. SetObjects connects one object, SetPageSite holds the frame's site,
 * Activate builds a fresh dialog and delivers WM_INITDIALOG before OnActivate, Apply calls
 * OnApplyChanges only when dirty, and Deactivate calls OnDeactivate before WM_DESTROY.
 */
#include "platform/dshow/property_page.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/base/text.h"
#include "platform/com/memory.h"

// Indexing controls by id creates the control the first time it is asked for, so any id is valid
// on a live dialog.
HWND GetDlgItem(HWND dialog, int id) { return dialog ? &dialog->controls[id] : nullptr; }

BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  c->text = text ? text : "";
  return TRUE;
}

UINT GetDlgItemText(HWND dialog, int id, LPSTR text, int size) {
  HWND c = GetDlgItem(dialog, id);
  if (!c || !text || size <= 0) return 0;
  // At most size - 1 bytes are copied and then ended. Example: "hello" with a size of 4 gives
  // "hel" and returns 3.
  std::size_t n = c->text.size() < std::size_t(size - 1) ? c->text.size() : std::size_t(size - 1);
  std::memcpy(text, c->text.data(), n);
  text[n] = 0;
  return UINT(n);
}

BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed) {
  return SetDlgItemText(dialog, id,
                        (is_signed ? std::to_string(static_cast<int>(value)) : std::to_string(value)).c_str());
}

UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed) {
  if (translated) *translated = FALSE;
  HWND c = GetDlgItem(dialog, id);
  // Empty text is not a number, so it leaves translated FALSE and returns 0.
  if (!c || c->text.empty()) return 0;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(c->text.c_str(), &end, 10);
  // A number the result cannot hold fails, as on Windows; it is never wrapped.
  const bool fits = is_signed ? v >= INT_MIN && v <= INT_MAX : v >= 0 && v <= UINT_MAX;
  // Trailing characters fail, so "12a" is rejected. Unsigned reads also reject negative numbers,
  // while signed ones return the int's bits as a UINT.
  if (*end || errno == ERANGE || !fits) return 0;
  if (translated) *translated = TRUE;
  return UINT(v);
}

BOOL CheckDlgButton(HWND dialog, int id, UINT check) {
  HWND c = GetDlgItem(dialog, id);
  if (!c) return FALSE;
  c->check = check;
  return TRUE;
}

UINT IsDlgButtonChecked(HWND dialog, int id) {
  HWND c = GetDlgItem(dialog, id);
  return c ? c->check : BST_UNCHECKED;
}

BOOL CheckRadioButton(HWND dialog, int first, int last, int check) {
  if (!dialog) return FALSE;
  // Every id from first to last is written: the matching one is checked and the rest unchecked. A
  // check outside the range clears them all.
  for (int id = first; id <= last; ++id) CheckDlgButton(dialog, id, id == check ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}

BOOL EnableWindow(HWND window, BOOL enable) {
  if (!window) return FALSE;
  BOOL was_disabled = !window->enabled;
  window->enabled = enable != FALSE;
  // Like Win32, this returns whether the window was disabled before the call, not whether the call
  // succeeded.
  return was_disabled;
}

BOOL ShowWindow(HWND window, int command) {
  if (!window) return FALSE;
  BOOL was_visible = window->visible;
  // Any command other than SW_HIDE shows the window.
  window->visible = command != SW_HIDE;
  return was_visible;
}

BOOL IsWindowEnabled(HWND window) { return window && window->enabled; }
BOOL IsWindowVisible(HWND window) { return window && window->visible; }

UINT_PTR SetTimer(HWND dialog, UINT_PTR id, UINT elapse_ms, void*) {
  if (!dialog) return 0;
  // Setting an id that already exists replaces its interval. The id itself serves as the timer's
  // handle.
  dialog->timers[id] = elapse_ms;
  return id;
}

BOOL KillTimer(HWND dialog, UINT_PTR id) { return dialog && dialog->timers.erase(id) ? TRUE : FALSE; }

CBasePropertyPage::CBasePropertyPage(LPCTSTR name, LPUNKNOWN unk, int dialog_id, int title_id)
    : CUnknown(name, unk), m_TitleId(title_id), m_DialogId(dialog_id) {}

CBasePropertyPage::~CBasePropertyPage() {
  // Gives back the reference taken in SetPageSite.
  if (m_pPageSite) m_pPageSite->Release();
}

HRESULT CBasePropertyPage::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IPropertyPage) return GetInterface(static_cast<IPropertyPage*>(this), object);
  if (riid == IID_IPageDialog) return GetInterface(static_cast<IPageDialog*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

INT_PTR CBasePropertyPage::OnReceiveMessage(HWND, UINT, WPARAM, LPARAM) { return 0; }

HRESULT CBasePropertyPage::SetPageSite(IPropertyPageSite* site) {
  if (site) {
    // A site can only be set when none is held, and only cleared when one is. Either mismatch
    // returns E_UNEXPECTED.
    if (m_pPageSite) return E_UNEXPECTED;
    site->AddRef();
    m_pPageSite = site;
  } else {
    if (!m_pPageSite) return E_UNEXPECTED;
    m_pPageSite->Release();
    m_pPageSite = nullptr;
  }
  return S_OK;
}

HRESULT CBasePropertyPage::Activate(HWND parent, LPCRECT, BOOL) {
  // The page needs SetObjects with one object first, and must not already be active.
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (m_hwnd) return E_UNEXPECTED;
  (void)parent;
  // Each activation starts from an empty dialog, so controls and timers from the previous one are
  // dropped.
  m_dialog = HWND__{};
  m_hwnd = &m_dialog;
  m_Dlg = m_hwnd;
  Deliver(WM_INITDIALOG, 0, 0);
  HRESULT hr = OnActivate();
  if (FAILED(hr)) return hr;
  return S_OK;
}

HRESULT CBasePropertyPage::Deactivate() {
  if (!m_hwnd) return E_UNEXPECTED;
  HRESULT hr = OnDeactivate();
  if (FAILED(hr)) return hr;
  Deliver(WM_DESTROY, 0, 0);
  m_hwnd = nullptr;
  m_Dlg = nullptr;
  return S_OK;
}

std::string CBasePropertyPage::Title() const { return "Page " + std::to_string(m_TitleId); }

HRESULT CBasePropertyPage::GetPageInfo(PROPPAGEINFO* info) {
  if (!info) return E_POINTER;
  std::u16string title = qbx::base::utf8_to_utf16(Title());
  info->cb = sizeof(PROPPAGEINFO);
  // The title is allocated with CoTaskMemAlloc, so the caller frees it with CoTaskMemFree.
  info->pszTitle = static_cast<LPOLESTR>(CoTaskMemAlloc((title.size() + 1) * sizeof(OLECHAR)));
  if (!info->pszTitle) return E_OUTOFMEMORY;
  std::memcpy(info->pszTitle, title.c_str(), (title.size() + 1) * sizeof(OLECHAR));
  info->pszDocString = nullptr;
  info->pszHelpFile = nullptr;
  info->dwHelpContext = 0;
  info->size = SIZE{240, 160};
  return S_OK;
}

HRESULT CBasePropertyPage::SetObjects(ULONG count, IUnknown** objects) {
  // A page takes exactly one object. A count of 0 disconnects it, and any other count is
  // E_UNEXPECTED.
  if (count == 1) {
    if (!objects || !objects[0]) return E_POINTER;
    m_bObjectSet = TRUE;
    HRESULT hr = OnConnect(objects[0]);
    if (FAILED(hr)) {
      // A failed OnConnect leaves the page without an object, so Activate and Apply refuse
      // afterwards.
      m_bObjectSet = FALSE;
      return hr;
    }
    return S_OK;
  }
  if (count == 0) {
    m_bObjectSet = FALSE;
    return OnDisconnect();
  }
  return E_UNEXPECTED;
}

HRESULT CBasePropertyPage::Apply() {
  if (!m_bObjectSet) return E_UNEXPECTED;
  if (!m_pPageSite) return E_UNEXPECTED;
  // A clean page succeeds without calling OnApplyChanges. The dirty flag is cleared only when the
  // apply succeeds.
  if (!m_bDirty) return S_OK;
  HRESULT hr = OnApplyChanges();
  if (SUCCEEDED(hr)) m_bDirty = FALSE;
  return hr;
}

INT_PTR CBasePropertyPage::Deliver(UINT message, WPARAM wparam, LPARAM lparam) {
  // Messages go nowhere before Activate or after Deactivate.
  if (!m_hwnd) return 0;
  return OnReceiveMessage(m_hwnd, message, wparam, lparam);
}
