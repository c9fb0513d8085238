#pragma once
// CBasePropertyPage without a window system: the page's dialog is a set of controls known
// by their ids (text, check state, enabled, visible, timers). The caller delivers
// WM_INITDIALOG and WM_COMMAND through Deliver(); Activate sends WM_INITDIALOG itself, as a
// dialog's creation does. A property frame shows the page from its dialog template.
#include <map>
#include <string>

#include "platform/com/server.h"
#include "platform/com/page_dialog.h"
#include "platform/dshow/guids.h"

HWND GetDlgItem(HWND dialog, int id);  // made on first use
BOOL SetDlgItemText(HWND dialog, int id, LPCSTR text);
UINT GetDlgItemText(HWND dialog, int id, LPSTR text, int size);
BOOL SetDlgItemInt(HWND dialog, int id, UINT value, BOOL is_signed);
UINT GetDlgItemInt(HWND dialog, int id, BOOL* translated, BOOL is_signed);
BOOL CheckDlgButton(HWND dialog, int id, UINT check);
UINT IsDlgButtonChecked(HWND dialog, int id);
BOOL CheckRadioButton(HWND dialog, int first, int last, int check);
BOOL EnableWindow(HWND window, BOOL enable);
BOOL ShowWindow(HWND window, int command);
BOOL IsWindowEnabled(HWND window);
BOOL IsWindowVisible(HWND window);
// Timers of a dialog: the frame that shows it delivers their ticks as WM_TIMER.
UINT_PTR SetTimer(HWND dialog, UINT_PTR id, UINT elapse_ms, void* proc);
BOOL KillTimer(HWND dialog, UINT_PTR id);

class CBasePropertyPage : public IPropertyPage, public IPageDialog, public CUnknown {
 public:
  CBasePropertyPage(LPCTSTR name, LPUNKNOWN unk, int dialog_id, int title_id);
  ~CBasePropertyPage() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  virtual HRESULT OnConnect(IUnknown*) { return S_OK; }
  virtual HRESULT OnDisconnect() { return S_OK; }
  virtual HRESULT OnActivate() { return S_OK; }
  virtual HRESULT OnDeactivate() { return S_OK; }
  virtual HRESULT OnApplyChanges() { return S_OK; }
  virtual INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam);

  HRESULT SetPageSite(IPropertyPageSite* site) override;
  HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) override;
  HRESULT Deactivate() override;
  HRESULT GetPageInfo(PROPPAGEINFO* info) override;
  HRESULT SetObjects(ULONG count, IUnknown** objects) override;
  HRESULT Show(UINT) override { return S_OK; }
  HRESULT Move(LPCRECT) override { return S_OK; }
  HRESULT IsPageDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Apply() override;
  HRESULT Help(LPCOLESTR) override { return E_NOTIMPL; }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }

  // Ours: hands a message to the page as its dialog procedure would.
  INT_PTR Deliver(UINT message, WPARAM wparam, LPARAM lparam) override;
  HWND Dialog() { return m_Dlg; }
  // Ours: the page's dialog resource, for a frame that shows it (none: nothing to show).
  virtual const qbx::ui::DialogTemplate* Template() const { return nullptr; }
  const qbx::ui::DialogTemplate* GetTemplate() override { return Template(); }
  HWND GetDialog() override { return m_Dlg; }
  // Ours: the page's title (by default "Page <title id>").
  virtual std::string Title() const;

 protected:
  BOOL m_bDirty = FALSE;
  HWND m_hwnd = nullptr;
  HWND m_Dlg = nullptr;
  IPropertyPageSite* m_pPageSite = nullptr;
  BOOL m_bObjectSet = FALSE;
  int m_TitleId;
  int m_DialogId;
  HWND__ m_dialog;
};
