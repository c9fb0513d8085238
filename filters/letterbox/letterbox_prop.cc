/*
 * Property page for the letterbox filter's output width and height. OnConnect takes a reference to
 * the object's ILetterbox and reads the filter's size into m_lWidth and m_lHeight; OnApplyChanges
 * and OnDeactivate later overwrite those members, and OnDisconnect writes them to the filter
 * before releasing the reference. The Default button instead writes its settings to the filter at
 * once. Each filter call needs a prior successful OnConnect; OnActivate and OnDisconnect return
 * E_UNEXPECTED without one.
 */
#include "filters/letterbox/letterbox_prop.h"

#include "platform/ui/dialog_template.h"

#include <new>

#include "filters/letterbox/resource.h"

namespace {
// Written to the filter only by the Default button.
constexpr LONG kDefaultWidth = 640;
constexpr LONG kDefaultHeight = 480;
}  // namespace

CLetterboxProp::CLetterboxProp(LPUNKNOWN unk)
    : CBasePropertyPage("Letterboxing Property Page", unk, IDD_LETTERBOX_PAGE, IDS_LETTERBOX_TITLE) {}

CLetterboxProp::~CLetterboxProp() {
  if (m_pLetterbox) m_pLetterbox->Release();
}

CUnknown* CLetterboxProp::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  // When allocation fails, *phr gets E_OUTOFMEMORY if phr is given and null is returned; on
  // success phr is left as it was.
  auto* page = new (std::nothrow) CLetterboxProp(unk);
  if (!page && phr) *phr = E_OUTOFMEMORY;
  return page;
}

HRESULT CLetterboxProp::OnConnect(IUnknown* object) {
  if (!object) return E_POINTER;
  ILetterbox* letterbox = nullptr;
  if (FAILED(object->QueryInterface(IID_ILetterbox, reinterpret_cast<void**>(&letterbox))) || !letterbox)
    return E_NOINTERFACE;
  // A second connect drops the earlier reference before keeping the new one.
  if (m_pLetterbox) m_pLetterbox->Release();
  m_pLetterbox = letterbox;
  // The getters' results are not checked here.
  m_pLetterbox->GetOutputWidth(&m_lWidth);
  m_pLetterbox->GetOutputHeight(&m_lHeight);
  return S_OK;
}

HRESULT CLetterboxProp::OnDisconnect() {
  if (!m_pLetterbox) return E_UNEXPECTED;
  // The members, not the edit boxes, are what reaches the filter.
  m_pLetterbox->SetOutputWidth(m_lWidth);
  m_pLetterbox->SetOutputHeight(m_lHeight);
  m_pLetterbox->Release();
  m_pLetterbox = nullptr;
  return S_OK;
}

HRESULT CLetterboxProp::OnActivate() {
  if (!m_pLetterbox) return E_UNEXPECTED;
  LONG width = 0, height = 0;
  m_pLetterbox->GetOutputWidth(&width);
  // Only the height getter's result is returned.
  HRESULT hr = m_pLetterbox->GetOutputHeight(&height);
  SetDlgItemInt(m_Dlg, IDC_OUTPUT_WIDTH, UINT(width), FALSE);
  SetDlgItemInt(m_Dlg, IDC_OUTPUT_HEIGHT, UINT(height), FALSE);
  return hr;
}

HRESULT CLetterboxProp::OnDeactivate() {
  if (m_pLetterbox) {
    m_pLetterbox->GetOutputWidth(&m_lWidth);
    m_pLetterbox->GetOutputHeight(&m_lHeight);
  }
  return S_OK;
}

HRESULT CLetterboxProp::OnApplyChanges() {
  // Stored in the members only; the filter gets them at OnDisconnect.
  m_lWidth = LONG(GetDlgItemInt(m_Dlg, IDC_OUTPUT_WIDTH, nullptr, FALSE));
  m_lHeight = LONG(GetDlgItemInt(m_Dlg, IDC_OUTPUT_HEIGHT, nullptr, FALSE));
  m_bDirty = FALSE;
  return S_OK;
}

void CLetterboxProp::SetDirty() {
  m_bDirty = TRUE;
  if (m_pPageSite) m_pPageSite->OnStatusChange(PROPPAGESTATUS_DIRTY);
}

INT_PTR CLetterboxProp::OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_COMMAND) {
    // Any command from an edit box marks the page dirty, whatever its notification code.
    const int id = LOWORD(wparam);
    if (id == IDC_DEFAULT && m_pLetterbox) {
      // These go straight to the filter, unlike the edit boxes' values.
      m_pLetterbox->SetOutputWidth(kDefaultWidth);
      m_pLetterbox->SetOutputHeight(kDefaultHeight);
      m_pLetterbox->SetVertScale(1);
      m_pLetterbox->SetHorzScale(1);
      SetDlgItemInt(dialog, IDC_OUTPUT_WIDTH, UINT(kDefaultWidth), FALSE);
      SetDlgItemInt(dialog, IDC_OUTPUT_HEIGHT, UINT(kDefaultHeight), FALSE);
      SetDirty();
      return 1;
    }
    if (id == IDC_OUTPUT_WIDTH || id == IDC_OUTPUT_HEIGHT) {
      SetDirty();
      return 1;
    }
  }
  return CBasePropertyPage::OnReceiveMessage(dialog, message, wparam, lparam);
}

const qbx::ui::DialogTemplate* CLetterboxProp::Template() const {
  using qbx::ui::Control;
  // Built once and kept for the life of the program; 101 matches IDD_LETTERBOX_PAGE and the labels
  // take id -1.
  static const qbx::ui::DialogTemplate t{101, "Letterboxing Propertiers", 150, 70,
      {{-1, Control::Text, "Output Width", 7, 9, 60, 8},
       {IDC_OUTPUT_WIDTH, Control::Edit, "", 70, 7, 60, 13},
       {-1, Control::Text, "Output Height", 7, 27, 60, 8},
       {IDC_OUTPUT_HEIGHT, Control::Edit, "", 70, 25, 60, 13},
       {IDC_DEFAULT, Control::PushButton, "Default", 70, 46, 60, 14}},
      {}};
  return &t;
}
