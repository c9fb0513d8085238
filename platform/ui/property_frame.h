#pragma once
// The property frame: the pages of one or more objects in tabs, with OK, Cancel and
// Apply, as OleCreatePropertyFrame shows them on Windows. Pages are shown
// from their dialog templates (IPageDialog); their logic stays headless.
#include <string>
#include <vector>

#include "platform/com/page_dialog.h"
#include "platform/ui/dialog.h"

class QTabWidget;

namespace qbx::ui {

class PageView;

class PropertyFrame final : public Dialog {
 public:
  static constexpr int kApply = 0x3021;

  // Takes a reference on each page and gives every page the objects.
  PropertyFrame(QWidget* owner, const std::string& caption, const std::vector<IUnknown*>& objects,
                const std::vector<IPropertyPage*>& pages);
  ~PropertyFrame() override;

  QTabWidget* tabs() const { return tabs_; }
  // The shown page's controls, by page index.
  Dialog* page_view(int index) const;
  // From a page's site.
  void set_dirty();

 protected:
  void OnCommand(int id) override;

 private:
  struct Page;
  bool apply_all();

  QTabWidget* tabs_ = nullptr;
  std::vector<Page*> pages_;
};

}  // namespace qbx::ui

// Creates the pages of these classes for the objects and shows them in a modal frame
// captioned "<caption> Properties". Pages that cannot be created or take no objects are
// left out.
HRESULT OleCreatePropertyFrame(QWidget* owner, UINT x, UINT y, LPCOLESTR caption, ULONG object_count,
                               IUnknown** objects, ULONG page_count, const CLSID* pages, LCID locale,
                               DWORD reserved, void* reserved2);
