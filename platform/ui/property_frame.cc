/*
 * Shows a modal frame of property pages: each page gets a site, the objects and activation, and
 * its dialog template is shown as a PageView tab. PageView copies what the user did into the
 * page's HWND__ controls, passes it to the page as WM_COMMAND or WM_TIMER, then Sync redraws the
 * widgets from those controls and matches Qt timers to the page's timer table. A page's dirty
 * status enables Apply; OK and Apply run apply_all over the pages in order. The destructor undoes
 * each page's setup step by step: timers, Deactivate, SetObjects(0), site, references.
 */
#include "platform/ui/property_frame.h"

#include <set>

#include <QAbstractButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QTabWidget>

#include "platform/base/text.h"
#include "platform/com/memory.h"
#include "platform/com/runtime.h"
#include "platform/ui/message_box.h"

namespace qbx::ui {
namespace {

constexpr int kMargin = 7;  // dialog units around the tabs and between the buttons

// The explicit size converts the whole string, embedded nulls included.
QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// The three 50x14 buttons start at 0,0; the constructor places them below the tabs. The caption
// gains a suffix, so "Clip" becomes "Clip Properties".
DialogTemplate frame_template(const std::string& caption) {
  return {0,
          caption + " Properties",
          200,
          100,
          {{IDOK, Control::DefPushButton, "OK", 0, 0, 50, 14},
           {IDCANCEL, Control::PushButton, "Cancel", 0, 0, 50, 14},
           {PropertyFrame::kApply, Control::PushButton, "&Apply", 0, 0, 50, 14}},
          {}};
}

// A page without a dialog of its own.
const DialogTemplate kEmptyPage = {0, "", 160, 40, {{-1, Control::Text, "This page has nothing to show.", 7, 7, 146, 8}}, {}};

}  // namespace

// The page's headless dialog on the screen: the user's changes go to its controls and
// reach the page as the messages Windows would send; after each message the
// widgets show what the page left in its controls.
class PageView final : public Dialog {
 public:
  // Qt::Widget makes the view a plain child that a tab can hold, not a window of its own. Controls
  // with id -1 are skipped, so Sync and take never touch them.
  PageView(const DialogTemplate& t, IPageDialog* page, QWidget* parent) : Dialog(t, parent), page_(page) {
    setWindowFlags(Qt::Widget);
    for (const ControlTemplate& c : t.controls)
      if (c.id != -1) ids_.push_back(c.id);
  }

  // Shows the page's controls as they are now, and runs its timers.
  void Sync() {
    // A view made with a null page, such as the empty page, has nothing to show.
    HWND dialog = page_ ? page_->GetDialog() : nullptr;
    if (!dialog) return;
    for (int id : ids_) {
      auto it = dialog->controls.find(id);
      QWidget* w = GetDlgItem(id);
      if (it == dialog->controls.end() || !w) continue;
      const HWND__& c = it->second;
      // The blocker silences w's signals while it is updated here, so showing the page's state
      // does not emit them.
      const QSignalBlocker block(w);
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Compared first because setText on a line edit also moves its cursor, which would disturb
        // typing.
        if (e->text() != qs(c.text)) e->setText(qs(c.text));
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        // An empty control text keeps the caption from the template.
        if (!c.text.empty()) b->setText(qs(c.text));
        if (b->isCheckable()) {
          // Radio buttons are exclusive only through the page's own choice.
          if (auto* r = qobject_cast<QRadioButton*>(b)) r->setAutoExclusive(false);
          b->setChecked(c.check == BST_CHECKED);
        }
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(qs(c.text));
      }
      w->setEnabled(c.enabled);
      w->setVisible(c.visible);
    }
    // Timer ids the page holds are started if new or if their interval changed; running ids it
    // dropped are killed. With page timers {1:500} and running {1:500, 2:100}, only timer 2 is
    // killed.
    std::set<UINT_PTR> wanted;
    for (const auto& [id, ms] : dialog->timers) {
      wanted.insert(id);
      if (!running_.count(id) || running_[id] != ms) {
        SetTimer(id, ms);
        running_[id] = ms;
      }
    }
    for (auto it = running_.begin(); it != running_.end();) {
      if (!wanted.count(it->first)) {
        KillTimer(it->first);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  void StopTimers() {
    for (const auto& [id, ms] : running_) KillTimer(id);
    running_.clear();
  }

 protected:
  // take runs first so the page sees the new state when it handles the message. The low word of
  // wparam is the id, the high word the code: id 12 gives 12 | BN_CLICKED << 16.
  void OnCommand(int id) override {
    take(id);
    deliver(WM_COMMAND, static_cast<WPARAM>(id) | (static_cast<WPARAM>(BN_CLICKED) << 16), 0);
  }
  void OnNotify(int id, Notify code, int) override {
    // Only change notifications reach the page; other codes are dropped.
    if (code != Notify::Change) return;
    take(id);
    deliver(WM_COMMAND, static_cast<WPARAM>(id) | (static_cast<WPARAM>(EN_CHANGE) << 16), 0);
  }
  // The timer id travels as wparam, as in WM_TIMER.
  void OnTimer(UINT_PTR id) override { deliver(WM_TIMER, id, 0); }
  // Escape and Enter belong to the frame.
  void OnCancel() override {}

 private:
  // What the user changed, into the page's control.
  void take(int id) {
    HWND dialog = page_ ? page_->GetDialog() : nullptr;
    QWidget* w = GetDlgItem(id);
    if (!dialog || !w) return;
    // operator[] makes an entry for an id the page did not have yet.
    HWND__& c = dialog->controls[id];
    if (auto* e = qobject_cast<QLineEdit*>(w)) {
      c.text = e->text().toStdString();
    } else if (auto* r = qobject_cast<QRadioButton*>(w)) {
      // An automatic radio button: it is checked, the others of the dialog are not.
      for (int other : ids_)
        if (qobject_cast<QRadioButton*>(GetDlgItem(other))) dialog->controls[other].check = BST_UNCHECKED;
      // Set after clearing every radio button, this one included, so it ends checked.
      c.check = BST_CHECKED;
      (void)r;
    } else if (auto* b = qobject_cast<QAbstractButton*>(w); b && b->isCheckable()) {
      c.check = b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    }
  }
  // Sync after delivery shows whatever the page changed in reply, and restarts or stops its
  // timers.
  void deliver(UINT message, WPARAM wparam, LPARAM lparam) {
    if (!page_ || !page_->GetDialog()) return;
    page_->Deliver(message, wparam, lparam);
    Sync();
  }

  // Null for a view showing the empty page.
  IPageDialog* page_;
  std::vector<int> ids_;
  // Timer id to the interval it is running with now.
  std::map<UINT_PTR, UINT> running_;
};

// One page in the frame, with the site it is given.
struct PropertyFrame::Page final : public IPropertyPageSite {
  // active is true only if Activate succeeded; objects_set gates both activation and the
  // SetObjects(0) in the destructor.
  PropertyFrame* frame = nullptr;
  IPropertyPage* page = nullptr;
  IPageDialog* dialog = nullptr;
  PageView* view = nullptr;
  bool active = false;
  bool objects_set = false;

  // The frame owns the site; pages' references do not end it.
  HRESULT QueryInterface(REFIID riid, void** object) override {
    if (!object) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IPropertyPageSite) {
      *object = static_cast<IPropertyPageSite*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  // Fixed counts: the frame's destructor deletes the Page, whatever the page does with its
  // references.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT OnStatusChange(DWORD flags) override {
    // Only the dirty bit counts; other status bits are accepted and ignored.
    if (flags & PROPPAGESTATUS_DIRTY) frame->set_dirty();
    return S_OK;
  }
  HRESULT GetLocaleID(LCID* locale) override {
    if (!locale) return E_POINTER;
    *locale = 0x0409;
    return S_OK;
  }
  HRESULT GetPageContainer(IUnknown** container) override {
    if (container) *container = nullptr;
    return E_NOTIMPL;
  }
  HRESULT TranslateAccelerator(MSG*) override { return E_NOTIMPL; }
};

// Pages that refuse the objects get no tab but stay in pages_, so the destructor still clears
// their site and releases them. The object list is copied because SetObjects takes a non-const
// array.
PropertyFrame::PropertyFrame(QWidget* owner, const std::string& caption, const std::vector<IUnknown*>& objects,
                             const std::vector<IPropertyPage*>& pages)
    : Dialog(frame_template(caption), owner) {
  tabs_ = new QTabWidget(body());
  for (IPropertyPage* p : pages) {
    if (!p) continue;
    auto* page = new Page;
    page->frame = this;
    page->page = p;
    p->AddRef();
    pages_.push_back(page);
    p->SetPageSite(page);
    std::vector<IUnknown*> objs(objects);
    page->objects_set = SUCCEEDED(p->SetObjects(static_cast<ULONG>(objs.size()), objs.data()));
    PROPPAGEINFO info{};
    std::string title = "Page";
    if (SUCCEEDED(p->GetPageInfo(&info))) {
      if (info.pszTitle) title = base::utf16_to_utf8(info.pszTitle);
      // GetPageInfo's strings belong to the caller; CoTaskMemFree of a null one does nothing.
      CoTaskMemFree(info.pszTitle);
      CoTaskMemFree(info.pszDocString);
      CoTaskMemFree(info.pszHelpFile);
    }
    if (!page->objects_set) continue;
    p->QueryInterface(IID_IPageDialog, reinterpret_cast<void**>(&page->dialog));
    page->active = SUCCEEDED(p->Activate(nullptr, nullptr, TRUE));
    const DialogTemplate* t = page->dialog ? page->dialog->GetTemplate() : nullptr;
    // With no template or a failed Activate the view shows kEmptyPage and gets no page, so nothing
    // is delivered to it.
    page->view = new PageView(t && page->active ? *t : kEmptyPage, page->active ? page->dialog : nullptr, nullptr);
    page->view->Init();
    page->view->Sync();
    tabs_->addTab(page->view, qs(title));
  }

  // The tabs as large as the largest page, the buttons in a row below at the right.
  const int m = DialogUnitsX(kMargin);
  // Layout in pixels: with tabs 300 wide, buttons 75 wide and 4 units at 6 px, the row is 3*75+2*6
  // = 237 and the body 300+2m wide, the row right-aligned below the tabs.
  const QSize tabs_size = tabs_->sizeHint();
  tabs_->setGeometry(m, m, tabs_size.width(), tabs_size.height());
  QWidget* ok = GetDlgItem(IDOK);
  QWidget* cancel = GetDlgItem(IDCANCEL);
  QWidget* apply = GetDlgItem(kApply);
  const QSize button(ok->width(), ok->height());
  const int row_width = 3 * button.width() + 2 * DialogUnitsX(4);
  const int width = std::max(tabs_size.width(), row_width) + 2 * m;
  const int y = m + tabs_size.height() + m;
  int x = width - m - row_width;
  for (QWidget* b : {ok, cancel, apply}) {
    b->setGeometry(x, y, button.width(), button.height());
    x += button.width() + DialogUnitsX(4);
  }
  body()->setFixedSize(width, y + button.height() + m);
  // Apply stays off until a page reports itself dirty.
  EnableItem(kApply, false);
}

PropertyFrame::~PropertyFrame() {
  for (Page* page : pages_) {
    // Timers stop first so none fires into a page being deactivated.
    if (page->view) page->view->StopTimers();
    if (page->active) page->page->Deactivate();
    if (page->objects_set) page->page->SetObjects(0, nullptr);
    page->page->SetPageSite(nullptr);
    if (page->dialog) page->dialog->Release();
    page->page->Release();
    delete page;
  }
}

Dialog* PropertyFrame::page_view(int index) const {
  // Null when index is out of range, since the tab widget then has no widget.
  return dynamic_cast<Dialog*>(tabs_->widget(index));
}

void PropertyFrame::set_dirty() { EnableItem(kApply, true); }

bool PropertyFrame::apply_all() {
  for (Page* page : pages_) {
    // Only S_OK counts as dirty; S_FALSE or an error skips the page.
    if (!page->active || page->page->IsPageDirty() != S_OK) continue;
    const HRESULT hr = page->page->Apply();
    // A failed Apply stops the loop: later pages are not applied, Apply stays enabled and OK does
    // not close the frame.
    if (FAILED(hr)) return false;
    if (page->view) page->view->Sync();
  }
  EnableItem(kApply, false);
  return true;
}

void PropertyFrame::OnCommand(int id) {
  if (id == IDOK) {
    if (apply_all()) EndDialog(IDOK);
  } else if (id == IDCANCEL) {
    EndDialog(IDCANCEL);
  } else if (id == kApply) {
    apply_all();
  }
}

}  // namespace qbx::ui

// The position, locale and reserved arguments are not used. Null arrays are refused only with a
// nonzero count; classes that fail to create are dropped and the call still returns S_OK.
HRESULT OleCreatePropertyFrame(QWidget* owner, UINT, UINT, LPCOLESTR caption, ULONG object_count,
                               IUnknown** objects, ULONG page_count, const CLSID* pages, LCID, DWORD, void*) {
  if ((object_count && !objects) || (page_count && !pages)) return E_POINTER;
  std::vector<IPropertyPage*> created;
  for (ULONG i = 0; i < page_count; ++i) {
    IPropertyPage* page = nullptr;
    if (SUCCEEDED(CoCreateInstance(pages[i], nullptr, CLSCTX_INPROC_SERVER, IID_IPropertyPage,
                                   reinterpret_cast<void**>(&page))))
      created.push_back(page);
  }
  {
    // The frame is scoped so it drops its own page references before the creation references
    // below.
    qbx::ui::PropertyFrame frame(owner, caption ? qbx::base::utf16_to_utf8(caption) : std::string(),
                                 std::vector<IUnknown*>(objects, objects + object_count), created);
    frame.DoModal();
  }
  for (IPropertyPage* page : created) page->Release();
  return S_OK;
}
