#pragma once
// Property pages without a window system: the page's dialog is a tree of headless
// controls known by their ids, and a property frame (platform/ui) shows it on the screen
// from the page's dialog template, through IPageDialog.
#include <cstdint>
#include <map>
#include <string>

#include "platform/base/win_types.h"
#include "platform/com/unknown.h"

namespace qbx::ui {
struct DialogTemplate;
}

struct HWND__;
using HWND = HWND__*;
using WPARAM = UINT_PTR;
using LPARAM = LONG_PTR;
using LRESULT = LONG_PTR;
using INT_PTR = std::intptr_t;
struct MSG;
using LPCRECT = const RECT*;

constexpr UINT WM_DESTROY = 0x0002;
constexpr UINT WM_INITDIALOG = 0x0110;
constexpr UINT WM_COMMAND = 0x0111;
constexpr UINT WM_TIMER = 0x0113;
constexpr UINT BN_CLICKED = 0;
constexpr UINT EN_CHANGE = 0x0300;
constexpr UINT BST_UNCHECKED = 0;
constexpr UINT BST_CHECKED = 1;
constexpr int SW_HIDE = 0;
constexpr int SW_SHOW = 5;
constexpr DWORD PROPPAGESTATUS_DIRTY = 0x1;
constexpr DWORD PROPPAGESTATUS_VALIDATE = 0x2;

// A headless dialog or control.
struct HWND__ {
  std::string text;
  UINT check = BST_UNCHECKED;
  bool enabled = true;
  bool visible = true;
  std::map<int, HWND__> controls;
  // The dialog's running timers: id and period in ms; their ticks come as WM_TIMER.
  std::map<UINT_PTR, UINT> timers;
};

struct PROPPAGEINFO {
  ULONG cb;
  LPOLESTR pszTitle;
  SIZE size;
  LPOLESTR pszDocString;
  LPOLESTR pszHelpFile;
  DWORD dwHelpContext;
};

inline constexpr IID IID_IPropertyPage = qbx::com::guid("{B196B28D-BAB4-101A-B69C-00AA00341D07}");
inline constexpr IID IID_IPropertyPageSite = qbx::com::guid("{B196B28C-BAB4-101A-B69C-00AA00341D07}");

struct IPropertyPageSite : public IUnknown {
  virtual HRESULT OnStatusChange(DWORD flags) = 0;
  virtual HRESULT GetLocaleID(LCID* locale) = 0;
  virtual HRESULT GetPageContainer(IUnknown** container) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};
QBX_DECLARE_IID(IPropertyPageSite, IID_IPropertyPageSite);

struct IPropertyPage : public IUnknown {
  virtual HRESULT SetPageSite(IPropertyPageSite* site) = 0;
  virtual HRESULT Activate(HWND parent, LPCRECT rect, BOOL modal) = 0;
  virtual HRESULT Deactivate() = 0;
  virtual HRESULT GetPageInfo(PROPPAGEINFO* info) = 0;
  virtual HRESULT SetObjects(ULONG count, IUnknown** objects) = 0;
  virtual HRESULT Show(UINT command) = 0;
  virtual HRESULT Move(LPCRECT rect) = 0;
  virtual HRESULT IsPageDirty() = 0;
  virtual HRESULT Apply() = 0;
  virtual HRESULT Help(LPCOLESTR help_dir) = 0;
  virtual HRESULT TranslateAccelerator(MSG* msg) = 0;
};
QBX_DECLARE_IID(IPropertyPage, IID_IPropertyPage);

// Ours: what a frame needs to show an active page. The template lives as long as the
// page; the dialog exists between Activate and Deactivate.
inline constexpr IID IID_IPageDialog = qbx::com::guid("{A76DFD92-AAE4-4386-B313-162316D4E9B7}");
struct IPageDialog : public IUnknown {
  virtual const qbx::ui::DialogTemplate* GetTemplate() = 0;
  virtual HWND GetDialog() = 0;
  // Hands a message to the page as its dialog procedure would.
  virtual INT_PTR Deliver(UINT message, WPARAM wparam, LPARAM lparam) = 0;
};
QBX_DECLARE_IID(IPageDialog, IID_IPageDialog);
