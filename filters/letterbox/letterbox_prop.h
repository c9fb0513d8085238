#pragma once
// CLetterboxProp: the letterbox filter's property page (output width and height, and a
// button that puts every setting back to its default at once).
#include "iletterbox.h"
#include "platform/dshow/property_page.h"

class CLetterboxProp : public CBasePropertyPage {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CLetterboxProp() override;

  HRESULT OnConnect(IUnknown* object) override;
  HRESULT OnDisconnect() override;
  HRESULT OnActivate() override;
  HRESULT OnDeactivate() override;
  HRESULT OnApplyChanges() override;
  INT_PTR OnReceiveMessage(HWND dialog, UINT message, WPARAM wparam, LPARAM lparam) override;
  std::string Title() const override { return "Letterboxing Propertiers"; }
  const qbx::ui::DialogTemplate* Template() const override;

  LONG PageWidth() const { return m_lWidth; }
  LONG PageHeight() const { return m_lHeight; }

 private:
  explicit CLetterboxProp(LPUNKNOWN unk);
  void SetDirty();

  ILetterbox* m_pLetterbox = nullptr;
  LONG m_lWidth = 640;
  LONG m_lHeight = 480;
};
