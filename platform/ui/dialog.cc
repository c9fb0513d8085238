/*
 * Builds a QDialog from a DialogTemplate and gives it the interface of a Windows dialog. Controls
 * are created and kept by id, placed by turning dialog units into pixels through base units
 * measured from the font, and their Qt signals are routed into the virtual OnCommand and OnNotify
 * that a derived dialog overrides. The constructor measures the base units, builds the menu bar,
 * creates the controls, widens the units in fit_base_units until the texts fit, and only then
 * places the controls, so these steps must stay in that order. Item accessors find controls by id
 * and do nothing, or return an empty value, when the id is unknown or the control is of another
 * kind. Posted messages, timers and the system menu map to a custom QEvent, QTimers and a QMenu
 * owned by the dialog.
 */
#include "platform/ui/dialog.h"

#include <cmath>

#include <QCheckBox>
#include <QRegularExpression>
#include <QStyle>
#include <QComboBox>
#include <QHeaderView>
#include <QTreeWidget>
#include <QCoreApplication>
#include <QEvent>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QShortcut>
#include <QSignalBlocker>
#include <QSlider>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWindow>

#include "platform/base/text.h"
#include "platform/ui/answerer.h"

namespace qbx::ui {
namespace {

// A posted message of this dialog.
class MessageEvent final : public QEvent {
 public:
  static QEvent::Type type() {
    // A function-local static registers the type on first use, so every MessageEvent shares one id
    // and the dialog's event() can recognise it.
    static const auto t = static_cast<QEvent::Type>(QEvent::registerEventType());
    return t;
  }
  MessageEvent(UINT m, WPARAM w, LPARAM l) : QEvent(type()), msg(m), wparam(w), lparam(l) {}
  UINT msg;
  WPARAM wparam;
  LPARAM lparam;
};

// Two arrows without a buddy: each press is a step of -1 (upper) or +1 (lower).
class UpDown final : public QWidget {
 public:
  // The step callback is copied into each arrow's lambda, so it outlives this constructor.
  UpDown(QWidget* parent, std::function<void(int)> step) : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    up_ = new QToolButton(this);
    up_->setArrowType(Qt::UpArrow);
    down_ = new QToolButton(this);
    down_->setArrowType(Qt::DownArrow);
    for (auto* b : {up_, down_}) {
      b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
      layout->addWidget(b);
    }
    QObject::connect(up_, &QToolButton::clicked, this, [step] { step(-1); });
    QObject::connect(down_, &QToolButton::clicked, this, [step] { step(1); });
  }
  QToolButton* up_;
  QToolButton* down_;
};

QString qs(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }

// Windows marks a mnemonic with "&"; Qt does too, but "&&" and tabs differ.
QString menu_text(const std::string& s) {
  QString t = qs(s);
  // Cuts the text at its first tab, dropping an accelerator hint: "&Open\tCtrl+O" becomes "&Open".
  return t.left(t.indexOf('\t') < 0 ? t.size() : t.indexOf('\t'));
}

}  // namespace

Dialog::Dialog(const DialogTemplate& tmpl, QWidget* parent) : QDialog(parent), resource_id_(tmpl.resource_id) {
  setWindowTitle(qs(tmpl.caption));
  // Base units as Windows takes them from the dialog's font: the average
  // width of the 52 letters and the line height.
  const QFontMetrics fm(font());
  const QString letters = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz");
  // Computes (twice the average width + 1) / 2 in doubles, so 52 letters of 312 px give 6.5; the
  // floor of 1 keeps DialogUnitsX above zero.
  base_x_ = std::max(1.0, (fm.horizontalAdvance(letters) / 26.0 + 1) / 2);
  // At least 1, so DialogUnitsY never collapses to zero and the ratios in fit_base_units have a
  // nonzero divisor.
  base_y_ = std::max(1, fm.height());

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  if (!tmpl.menu.empty()) {
    menu_bar_ = new QMenuBar(this);
    for (std::size_t i = 0; i < tmpl.menu.size(); ++i) {
      QMenu* menu = menu_bar_->addMenu(menu_text(tmpl.menu[i].title));
      // The menu must be in menus_ before MenuAppend runs, because MenuAppend finds it through
      // GetSubMenu(index).
      menus_.push_back(menu);
      const int index = static_cast<int>(i);
      QObject::connect(menu, &QMenu::aboutToShow, this, [this, index] { OnInitMenuPopup(index); });
      for (const MenuItem& item : tmpl.menu[i].items) MenuAppend(index, item.id, item.text);
    }
    layout->setMenuBar(menu_bar_);
  }
  body_ = new QWidget(this);
  body_->setObjectName("dialog_body");
  layout->addWidget(body_);
  std::vector<QWidget*> widgets;
  for (const ControlTemplate& c : tmpl.controls) {
    QWidget* w = add_control(body_, c);
    widgets.push_back(w);
    // Controls with id -1 are still created and placed but cannot be looked up; a duplicate id
    // leaves only the later control in items_.
    if (c.id != -1) items_[c.id] = w;
  }
  // Needs every control to exist first (it asks them for size hints) and must finish before any
  // unit is turned into pixels below.
  fit_base_units(tmpl, widgets);
  body_->setFixedSize(DialogUnitsX(tmpl.cx), DialogUnitsY(tmpl.cy));
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    QRect r(DialogUnitsX(c.x), DialogUnitsY(c.y), DialogUnitsX(c.cx), DialogUnitsY(c.cy));
    if (auto* combo = qobject_cast<QComboBox*>(widgets[i])) {
      // A combo box's template height is that of its open list; the box itself is one line.
      const int box = combo->sizeHint().height();
      // Falls back to the font height when the empty list has no row size yet. For example, a 80
      // px template height with a 24 px box and 16 px rows shows (80 - 24) / 16 = 3 items, and
      // never fewer than 1.
      const int row = std::max(1, combo->view()->sizeHintForRow(0) > 0 ? combo->view()->sizeHintForRow(0) : fm.height());
      combo->setMaxVisibleItems(std::max(1, (r.height() - box) / row));
      r.setHeight(box);
    }
    widgets[i]->setGeometry(r);
  }
}

Dialog::~Dialog() {
  // The derived dialog is gone: its children's signals must not reach it while they die.
  for (QObject* child : findChildren<QObject*>()) child->blockSignals(true);
}

// Rounds to the nearest pixel: 10 units at base 6.5 give 16.25, which becomes 16.
int Dialog::DialogUnitsX(int du) const { return static_cast<int>(std::lround(du * base_x_ / 4)); }
// Integer division truncates: 10 units at base 13 give 130 / 8 = 16.
int Dialog::DialogUnitsY(int du) const { return du * base_y_ / 8; }

// Qt's controls need more room around their text than Windows's, and the
// fonts here are wider: where a template text would not fit its control at the dialog's
// font, every unit grows alike, so the template's arrangement (and that nothing overlaps)
// holds at any font.
void Dialog::fit_base_units(const DialogTemplate& tmpl, const std::vector<QWidget*>& widgets) {
  const QFontMetrics fm(font());
  QStyle* st = style();
  const int frame = st->pixelMetric(QStyle::PM_DefaultFrameWidth);
  const auto text_width = [&](const std::string& text) {
    QString t = qs(text);
    // Removes each "&" not followed by another, so mnemonics vanish and "&&" shrinks to "&": "Save
    // &As" is measured as "Save As".
    t.remove(QRegularExpression("&(?!&)"));
    return fm.horizontalAdvance(t);
  };
  double scale_x = 1, scale_y = 1;
  // Each scale becomes the largest ratio of needed pixels to the pixels the template gives,
  // starting at 1, so units only grow. For example, 80 px needed in 40 units at base 6 (60 px)
  // gives 1.33. Zero needs or sizes are skipped.
  const auto need = [&](const ControlTemplate& c, int w, int h) {
    if (w > 0 && c.cx > 0) scale_x = std::max(scale_x, w / (c.cx * base_x_ / 4));
    if (h > 0 && c.cy > 0) scale_y = std::max(scale_y, h / (c.cy * base_y_ / 8.0));
  };
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    switch (c.kind) {
      case Control::PushButton:
      case Control::DefPushButton:
        // Text plus both frames plus 6 px of padding; a button without text constrains only its
        // height.
        need(c, c.text.empty() ? 0 : text_width(c.text) + 2 * frame + 6, fm.height() + 2 * frame + 2);
        break;
      case Control::CheckBox:
      case Control::RadioButton:
        need(c,
             st->pixelMetric(QStyle::PM_IndicatorWidth) + st->pixelMetric(QStyle::PM_CheckBoxLabelSpacing) +
                 text_width(c.text) + 2,
             std::max(fm.height(), st->pixelMetric(QStyle::PM_IndicatorHeight)));
        break;
      case Control::Text:
        // One line when only one fits; longer texts wrap, as a static control's do.
        if (!c.text.empty() && c.cy * base_y_ / 8 < 2 * fm.height()) need(c, text_width(c.text), fm.height());
        break;
      case Control::Edit:
        // Edits constrain only the height, by the widget's own minimum.
        need(c, 0, widgets[i]->minimumSizeHint().height());
        break;
      case Control::GroupBox:
        // The title plus 16 px for the frame around it; no height need.
        need(c, text_width(c.text) + 16, 0);
        break;
      default:
        break;
    }
  }
  base_x_ *= scale_x;
  // base_x_ stays fractional, while base_y_ is rounded up to whole pixels because DialogUnitsY
  // works in integers.
  base_y_ = static_cast<int>(std::ceil(base_y_ * scale_y));
  // Wrapped texts: their lines at the final width must fit the height.
  for (std::size_t i = 0; i < widgets.size(); ++i) {
    const ControlTemplate& c = tmpl.controls[i];
    auto* label = qobject_cast<QLabel*>(widgets[i]);
    if (!label || c.text.empty() || c.cy <= 0) continue;
    // Runs after the x scaling because the wrap width depends on it. Each label may raise base_y_
    // again, which only gives earlier labels more room: a 48 px wrap in 32 px multiplies base_y_
    // by 1.5.
    const int h = label->heightForWidth(DialogUnitsX(c.cx));
    if (h > DialogUnitsY(c.cy)) base_y_ = static_cast<int>(std::ceil(base_y_ * double(h) / DialogUnitsY(c.cy)));
  }
}
QWidget* Dialog::add_control(QWidget* parent, const ControlTemplate& c) {
  const int id = c.id;
  switch (c.kind) {
    case Control::PushButton:
    case Control::DefPushButton: {
      auto* b = new QPushButton(qs(c.text), parent);
      // Without this, a focused button would become the default on Enter; only a DefPushButton is
      // the default.
      b->setAutoDefault(false);
      b->setDefault(c.kind == Control::DefPushButton);
      QObject::connect(b, &QPushButton::clicked, this, [this, id] { OnCommand(id); });
      return b;
    }
    case Control::CheckBox: {
      auto* b = new QCheckBox(qs(c.text), parent);
      // clicked fires only on the user's presses, so setChecked from CheckDlgButton never reaches
      // OnCommand.
      QObject::connect(b, &QCheckBox::clicked, this, [this, id] { OnCommand(id); });
      return b;
    }
    case Control::Text: {
      // A static text wraps at word breaks and starts at the top, as on Windows.
      auto* l = new QLabel(qs(c.text), parent);
      l->setWordWrap(true);
      l->setAlignment(Qt::AlignLeft | Qt::AlignTop);
      return l;
    }
    case Control::Edit: {
      auto* e = new QLineEdit(qs(c.text), parent);
      // textEdited rather than textChanged, so text set from code sends no Change.
      QObject::connect(e, &QLineEdit::textEdited, this, [this, id](const QString&) { OnNotify(id, Notify::Change, 0); });
      return e;
    }
    case Control::RadioButton: {
      auto* b = new QRadioButton(qs(c.text), parent);
      QObject::connect(b, &QRadioButton::clicked, this, [this, id] { OnCommand(id); });
      return b;
    }
    case Control::ListBox: {
      auto* l = new QListWidget(parent);
      // currentRowChanged also fires on changes made from code; the list methods below block
      // signals around their edits to keep those silent.
      QObject::connect(l, &QListWidget::currentRowChanged, this, [this, id](int) { OnNotify(id, Notify::SelChange, 0); });
      QObject::connect(l, &QListWidget::itemDoubleClicked, this, [this, id](QListWidgetItem*) { OnNotify(id, Notify::DblClk, 0); });
      return l;
    }
    case Control::Slider: {
      auto* s = new QSlider(Qt::Horizontal, parent);
      s->setTickPosition(QSlider::TicksBelow);
      return s;
    }
    case Control::UpDown:
      // The arrow's step is passed as OnNotify's third argument; every other notification passes
      // 0.
      return new UpDown(parent, [this, id](int delta) { OnNotify(id, Notify::DeltaPos, delta); });
    case Control::GroupBox:
      return new QGroupBox(qs(c.text), parent);
    case Control::ListView: {
      auto* v = new QTreeWidget(parent);
      v->setRootIsDecorated(false);
      v->setSelectionMode(QAbstractItemView::ExtendedSelection);
      v->setSelectionBehavior(QAbstractItemView::SelectRows);
      // The view starts with no columns until the derived dialog adds them.
      v->setColumnCount(0);
      // With a custom policy, a right click anywhere in the view, even over empty space, emits
      // customContextMenuRequested.
      v->setContextMenuPolicy(Qt::CustomContextMenu);
      QObject::connect(v, &QTreeWidget::itemClicked, this, [this, id](QTreeWidgetItem*, int) { OnNotify(id, Notify::Click, 0); });
      QObject::connect(v, &QTreeWidget::itemDoubleClicked, this, [this, id](QTreeWidgetItem*, int) { OnNotify(id, Notify::DblClk, 0); });
      QObject::connect(v, &QWidget::customContextMenuRequested, this, [this, id](const QPoint&) { OnNotify(id, Notify::RClick, 0); });
      return v;
    }
    case Control::DropDown: {
      auto* b = new QComboBox(parent);
      // Only the user's choice notifies, as CBN_SELCHANGE does.
      QObject::connect(b, &QComboBox::activated, this, [this, id](int) { OnNotify(id, Notify::SelChange, 0); });
      return b;
    }
  }
  // Unknown kinds still get a plain widget, so the widgets stay aligned index by index with the
  // template's controls.
  return new QWidget(parent);
}

void Dialog::Init() {
  // Lets a caller run Init before DoModal without OnInitDialog running twice.
  if (initialised_) return;
  initialised_ = true;
  OnInitDialog();
}

int Dialog::DoModal() {
  Init();
  // With an answerer, it runs the dialog instead of exec and supplies the result.
  if (auto* a = answerer()) return a->run_modal(*this);
  return exec();
}

// done hides the dialog and makes exec return result.
void Dialog::EndDialog(int result) { done(result); }

QWidget* Dialog::GetDlgItem(int id) const {
  auto it = items_.find(id);
  return it == items_.end() ? nullptr : it->second;
}

void Dialog::SetDlgItemText(int id, const std::string& text) {
  QWidget* w = GetDlgItem(id);
  // The casts run in this order, and a null item from an unknown id makes every cast fail, so
  // nothing changes; list boxes and sliders have no text here.
  if (auto* l = qobject_cast<QLabel*>(w)) l->setText(qs(text));
  else if (auto* e = qobject_cast<QLineEdit*>(w)) e->setText(qs(text));
  else if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setText(qs(text));
  else if (auto* g = qobject_cast<QGroupBox*>(w)) g->setTitle(qs(text));
}

std::string Dialog::GetDlgItemText(int id) const {
  QWidget* w = GetDlgItem(id);
  if (auto* l = qobject_cast<QLabel*>(w)) return l->text().toStdString();
  if (auto* e = qobject_cast<QLineEdit*>(w)) return e->text().toStdString();
  if (auto* b = qobject_cast<QAbstractButton*>(w)) return b->text().toStdString();
  if (auto* g = qobject_cast<QGroupBox*>(w)) return g->title().toStdString();
  // An empty string for unknown ids and for controls without a text.
  return {};
}

void Dialog::EnableItem(int id, bool enable) {
  if (QWidget* w = GetDlgItem(id)) w->setEnabled(enable);
}

bool Dialog::IsItemEnabled(int id) const {
  QWidget* w = GetDlgItem(id);
  return w && w->isEnabled();
}

void Dialog::CheckDlgButton(int id, bool checked) {
  if (auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id))) {
    // Makes any button, even a push button, hold a checked state.
    b->setCheckable(true);
    b->setChecked(checked);
  }
}

bool Dialog::IsDlgButtonChecked(int id) const {
  auto* b = qobject_cast<QAbstractButton*>(GetDlgItem(id));
  return b && b->isChecked();
}

void Dialog::SetFocusItem(int id) {
  if (QWidget* w = GetDlgItem(id)) w->setFocus();
}

void Dialog::SetWindowText(const std::string& text) { setWindowTitle(qs(text)); }
std::string Dialog::GetWindowText() const { return windowTitle().toStdString(); }

void Dialog::EditLimitText(int id, int chars) {
  if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(id))) e->setMaxLength(chars);
}

int Dialog::ListAddString(int id, const std::string& text) {
  auto* l = qobject_cast<QListWidget*>(GetDlgItem(id));
  if (!l) return -1;
  // After the last entry that sorts before or equal, as a sorted list box inserts.
  int pos = l->count();
  for (int i = 0; i < l->count(); ++i) {
    if (base::ci_compare(text, l->item(i)->text().toStdString()) < 0) {
      pos = i;
      break;
    }
  }
  // Blocked so the insertion sends no SelChange.
  const QSignalBlocker block(l);
  l->insertItem(pos, qs(text));
  return pos;
}

void Dialog::ListResetContent(int id) {
  if (auto* l = qobject_cast<QListWidget*>(GetDlgItem(id))) {
    const QSignalBlocker block(l);
    l->clear();
  }
}

int Dialog::ListGetCount(int id) const {
  auto* l = qobject_cast<QListWidget*>(GetDlgItem(id));
  return l ? l->count() : 0;
}

int Dialog::ListGetCurSel(int id) const {
  auto* l = qobject_cast<QListWidget*>(GetDlgItem(id));
  if (!l) return -1;
  const int row = l->currentRow();
  // A current row can remain after clearSelection, so it counts only while its item is selected.
  return row >= 0 && l->item(row)->isSelected() ? row : -1;
}

void Dialog::ListSetCurSel(int id, int index) {
  auto* l = qobject_cast<QListWidget*>(GetDlgItem(id));
  if (!l) return;
  const QSignalBlocker block(l);
  // Any out-of-range index, -1 included, clears both the current row and the selection.
  if (index < 0 || index >= l->count()) {
    l->setCurrentRow(-1);
    l->clearSelection();
  } else {
    l->setCurrentRow(index);
  }
}

std::string Dialog::ListGetText(int id, int index) const {
  auto* l = qobject_cast<QListWidget*>(GetDlgItem(id));
  if (!l || index < 0 || index >= l->count()) return {};
  return l->item(index)->text().toStdString();
}

void Dialog::SliderSetRange(int id, int low, int high) {
  if (auto* s = qobject_cast<QSlider*>(GetDlgItem(id))) s->setRange(low, high);
}

void Dialog::SliderSetTicFreq(int id, int freq) {
  if (auto* s = qobject_cast<QSlider*>(GetDlgItem(id))) s->setTickInterval(freq);
}

void Dialog::SliderSetPos(int id, int pos) {
  if (auto* s = qobject_cast<QSlider*>(GetDlgItem(id))) s->setValue(pos);
}

int Dialog::SliderGetPos(int id) const {
  auto* s = qobject_cast<QSlider*>(GetDlgItem(id));
  return s ? s->value() : 0;
}

void Dialog::PostMessage(UINT msg, WPARAM wparam, LPARAM lparam) {
  // postEvent takes ownership of the event and deletes it after delivery.
  QCoreApplication::postEvent(this, new MessageEvent(msg, wparam, lparam));
}

bool Dialog::event(QEvent* e) {
  if (e->type() == MessageEvent::type()) {
    auto* m = static_cast<MessageEvent*>(e);
    OnMessage(m->msg, m->wparam, m->lparam);
    // Returning true marks the message as handled, so QDialog never sees it.
    return true;
  }
  return QDialog::event(e);
}

UINT_PTR Dialog::SetTimer(UINT_PTR id, UINT elapse_ms) {
  // The timer is parented to the dialog and dies with it; the id comes back unchanged.
  KillTimer(id);
  auto* t = new QTimer(this);
  t->setInterval(static_cast<int>(elapse_ms));
  QObject::connect(t, &QTimer::timeout, this, [this, id] { OnTimer(id); });
  timers_[id] = t;
  t->start();
  return id;
}

bool Dialog::KillTimer(UINT_PTR id) {
  auto it = timers_.find(id);
  if (it == timers_.end()) return false;
  it->second->stop();
  // deleteLater instead of delete, so OnTimer may kill its own timer while that timer is emitting
  // timeout.
  it->second->deleteLater();
  timers_.erase(it);
  return true;
}

bool Dialog::HasTimer(UINT_PTR id) const { return timers_.count(id) != 0; }

QMenu* Dialog::GetSubMenu(int index) const {
  // Any bad index gives null, which makes every menu method below do nothing.
  return index >= 0 && index < static_cast<int>(menus_.size()) ? menus_[static_cast<std::size_t>(index)] : nullptr;
}

int Dialog::MenuItemCount(int index) const {
  QMenu* m = GetSubMenu(index);
  return m ? static_cast<int>(m->actions().size()) : 0;
}

void Dialog::MenuDeleteAt(int index, int position) {
  QMenu* m = GetSubMenu(index);
  if (!m || position < 0 || position >= m->actions().size()) return;
  QAction* a = m->actions().at(position);
  m->removeAction(a);
  // deleteLater, so an item may be removed from its own triggered handler.
  a->deleteLater();
}

void Dialog::MenuAppend(int index, int id, const std::string& text) {
  QMenu* m = GetSubMenu(index);
  if (!m) return;
  // Id 0 adds a separator with no data and no connection.
  if (id == 0) {
    m->addSeparator();
    return;
  }
  QAction* a = m->addAction(menu_text(text));
  // The id stored as data is what MenuItems reports for the item.
  a->setData(id);
  QObject::connect(a, &QAction::triggered, this, [this, id] { OnCommand(id); });
}

std::vector<std::pair<int, std::string>> Dialog::MenuItems(int index) const {
  std::vector<std::pair<int, std::string>> items;
  if (QMenu* m = GetSubMenu(index)) {
    // The text is the one shown after menu_text, so tab suffixes are gone.
    for (QAction* a : m->actions())
      items.emplace_back(a->isSeparator() ? 0 : a->data().toInt(), a->isSeparator() ? "" : a->text().toStdString());
  }
  return items;
}

QMenu* Dialog::GetSystemMenu() {
  if (system_menu_) return system_menu_;
  // system_menu_ is set before the appends below, because SystemMenuAppend calls back into
  // GetSystemMenu.
  system_menu_ = new QMenu(this);
  SystemMenuAppend(SC_MOVE, "&Move");
  SystemMenuAppend(SC_CLOSE, "&Close");
  // The window manager's own menu is out of reach; the keys that open it on Windows
  // open this one at the window's corner.
  auto* shortcut = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
  QObject::connect(shortcut, &QShortcut::activated, this,
                   [this] { system_menu_->popup(mapToGlobal(QPoint(0, 0))); });
  return system_menu_;
}

void Dialog::SystemMenuAppend(int id, const std::string& text) {
  QMenu* m = GetSystemMenu();
  if (id == 0) {
    m->addSeparator();
    return;
  }
  QAction* a = m->addAction(menu_text(text));
  a->setData(id);
  QObject::connect(a, &QAction::triggered, this, [this, id] { OnSysCommand(id); });
}

std::vector<std::pair<int, std::string>> Dialog::SystemMenuItems() {
  std::vector<std::pair<int, std::string>> items;
  for (QAction* a : GetSystemMenu()->actions())
    items.emplace_back(a->isSeparator() ? 0 : a->data().toInt(), a->isSeparator() ? "" : a->text().toStdString());
  return items;
}

void Dialog::OnSysCommand(int id) {
  // The low four bits are masked off, so 0xF012 counts as SC_MOVE.
  switch (id & 0xFFF0) {
    case SC_CLOSE:
      close();
      return;
    case SC_MOVE:
      // windowHandle is null before the dialog is shown; startSystemMove hands the drag to the
      // window manager.
      if (windowHandle()) windowHandle()->startSystemMove();
      return;
    default:
      return;
  }
}

}  // namespace qbx::ui
