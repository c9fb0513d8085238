/*
 * A table widget that paints every cell itself by the type a subclass reports from GetCellType,
 * and keeps its own focus cell (focus_row_, focus_col_) apart from the row selection. Activating a
 * cell by click, double click, F2 or Space toggles checks, presses buttons, or opens one in-place
 * line edit or combo; editor_, combo_ and edit_row_/edit_col_ hold that single editor until
 * end_edit commits or cancels it through OnCellEndEdit. Mouse and key handlers move the focus cell
 * and selection, and typed characters build a timed prefix that searches the focus column.
 */
#include "controls/radio/grid_ctrl.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyledItemDelegate>

#include "platform/ui/message_box.h"

namespace radio {
namespace {

// Every cell is drawn by the grid itself.
class CellDelegate final : public QStyledItemDelegate {
 public:
  // The delegate is a child of the grid, so Qt deletes it with the grid and grid_ stays valid for
  // its whole life.
  explicit CellDelegate(CGridCtrl* grid) : QStyledItemDelegate(grid), grid_(grid) {}
  void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
    // DrawCell returns false when an image leaves the cell under 2 pixels wide; the standard
    // drawing is used then.
    if (!grid_->DrawCell(p, option.rect, index.row(), index.column())) QStyledItemDelegate::paint(p, option, index);
  }

 private:
  CGridCtrl* grid_;
};

// Item data role that stores a cell's image index; GetItemImage reads -1 when nothing is stored.
constexpr int kImageRole = Qt::UserRole + 1;

}  // namespace

CGridCtrl::CGridCtrl(QWidget* parent) : QTableWidget(parent) {
  setSelectionBehavior(QAbstractItemView::SelectRows);
  setSelectionMode(QAbstractItemView::ExtendedSelection);
  // Qt's own editors never open; editing starts only through ActivateCell, which creates the
  // grid's own line edit or combo.
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setShowGrid(false);
  verticalHeader()->hide();
  setItemDelegate(new CellDelegate(this));
  // Single shot, restarted on every typed character, so the prefix is cleared kTypeAheadMs after
  // the last key.
  prefix_timer_.setSingleShot(true);
  QObject::connect(&prefix_timer_, &QTimer::timeout, this, [this] { clear_prefix(); });
  // A tooltip window of our own, so the prefix sits exactly where it is placed.
  tip_ = new QLabel(this, Qt::ToolTip | Qt::WindowStaysOnTopHint);
  tip_->setObjectName("typeahead_tip");
  tip_->setTextFormat(Qt::PlainText);
  tip_->setForegroundRole(QPalette::ToolTipText);
  tip_->setBackgroundRole(QPalette::ToolTipBase);
  tip_->setAutoFillBackground(true);
  tip_->setFrameStyle(QFrame::Box | QFrame::Plain);
  tip_->hide();
  // Colours first: CreateCellBitmaps paints the combo arrow with face_, shadow_ and window_text_.
  take_colours();
  CreateCellBitmaps();
}

// Caches the palette roles that the drawing code uses, so a palette change needs only this and new
// bitmaps.
void CGridCtrl::take_colours() {
  const QPalette pal = palette();
  shadow_ = pal.color(QPalette::Dark);
  window_ = pal.color(QPalette::Base);
  highlight_ = pal.color(QPalette::Highlight);
  face_ = pal.color(QPalette::Button);
  window_text_ = pal.color(QPalette::Text);
  highlight_text_ = pal.color(QPalette::HighlightedText);
}

void CGridCtrl::changeEvent(QEvent* e) {
  // A palette change rebuilds the colour cache and the bitmaps, then repaints; the base handler
  // still runs.
  if (e->type() == QEvent::PaletteChange) {
    take_colours();
    CreateCellBitmaps();
    viewport()->update();
  }
  QTableWidget::changeEvent(e);
}

void CGridCtrl::CreateCellBitmaps() {
  // Check boxes as the style draws them, and the combo's arrow on a button face.
  auto check = [&](bool on) {
    // The check box is painted by the current style into a transparent 13 x 13 pixmap, one for
    // each state.
    QPixmap pm(13, 13);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    QStyleOptionButton opt;
    opt.rect = pm.rect();
    opt.palette = palette();
    opt.state = QStyle::State_Enabled | (on ? QStyle::State_On : QStyle::State_Off);
    style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &opt, &p, this);
    return pm;
  };
  check_on_ = check(true);
  check_off_ = check(false);
  combo_arrow_ = QPixmap(16, 16);
  combo_arrow_.fill(face_);
  QPainter p(&combo_arrow_);
  p.setPen(shadow_);
  // Shrinking by one pixel keeps the right and bottom edges of the outline inside the 16 x 16
  // pixmap.
  p.drawRect(combo_arrow_.rect().adjusted(0, 0, -1, -1));
  p.setPen(Qt::NoPen);
  p.setBrush(window_text_);
  // A downward triangle 8 pixels wide and 4 high, its tip at x = 8.
  const QPointF arrow[] = {{4.0, 6.0}, {12.0, 6.0}, {8.0, 10.0}};
  p.drawPolygon(arrow, 3);
}

// Picks the colours first (highlight for the focused cell, then any override from GetCellStyle),
// takes an image strip off the left when the cell has a valid image, draws the rest by cell type,
// and adds a dotted focus frame.
bool CGridCtrl::DrawCell(QPainter* p, const QRect& r, int row, int col) {
  const int type = GetCellType(row, col);
  // The focus cell counts as focused only while its row is selected; after a Ctrl-click deselects
  // that row it draws as a plain cell.
  const bool focused_cell = row == focus_row_ && col == focus_col_ && selectionModel()->isRowSelected(row, QModelIndex());
  CellLook look{focused_cell ? highlight_ : window_, focused_cell ? highlight_text_ : window_text_, p->font()};
  CellStyle cell_style;
  if (GetCellStyle(row, col, &cell_style)) {
    if (cell_style.has_back) look.back = cell_style.back;
    if (cell_style.has_text) look.text = cell_style.text;
    // Bold is set from the style whenever GetCellStyle answers true, whatever has_back and
    // has_text say.
    look.font.setBold(cell_style.bold);
  }
  QRect rest = r;
  const int image = GetItemImage(row, col);
  // An index outside images_ counts as no image, so indices left over from a longer image list
  // draw nothing.
  const bool has_image = image >= 0 && static_cast<std::size_t>(image) < images_.size();
  if (has_image) {
    rest.setLeft(r.left() + kImageWidth);
    if (rest.width() < 2) return false;
  }
  p->save();
  if (has_image) {
    // The image strip is filled with the window colour, not look.back, so the highlight never
    // covers the image.
    p->fillRect(QRect(r.left(), r.top(), kImageWidth, r.height()), window_);
    const QPixmap& pm = images_[static_cast<std::size_t>(image)];
    // Centred vertically: a 20-pixel row and a 16-pixel image give top + 2.
    p->drawPixmap(r.left(), r.top() + (r.height() - pm.height()) / 2, pm);
  }
  switch (type) {
    case kCellButton: DrawButtonCell(p, rest, row, col, look); break;
    case kCellEdit: DrawEditCell(p, rest, row, col, look); break;
    case kCellCombo:
    case kCellComboEdit: DrawComboCell(p, rest, row, col, look); break;
    case kCellChecked:
    case kCellUnchecked: DrawCheckCell(p, rest, row, col, look); break;
    case kCellLine: DrawLineCell(p, rest, row, col, look); break;
    default: DrawTextCell(p, rest, row, col, look); break;
  }
  // The dotted frame shows only while the grid itself has keyboard focus, drawn in the cell's text
  // colour.
  if (row == focus_row_ && col == focus_col_ && hasFocus()) {
    p->setPen(QPen(look.text, 1, Qt::DotLine));
    p->setBrush(Qt::NoBrush);
    p->drawRect(rest.adjusted(0, 0, -1, -1));
  }
  // save and restore keep the pen, brush and font set here away from the delegate's painter.
  p->restore();
  return true;
}

// Draws the item's text (empty when the cell has no item) on one line, centred vertically and cut
// with an ellipsis at the right of the inner rectangle.
void CGridCtrl::draw_text(QPainter* p, const QRect& r, int row, int col, const CellLook& look, int flags) {
  const QTableWidgetItem* it = item(row, col);
  const QString text = it ? it->text() : QString();
  p->setFont(look.font);
  p->setPen(look.text);
  const QRect inner = text_rect(r);
  p->drawText(inner, flags | Qt::AlignVCenter | Qt::TextSingleLine,
              QFontMetrics(look.font).elidedText(text, Qt::ElideRight, inner.width()));
}

void CGridCtrl::DrawTextCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look) {
  p->fillRect(r, look.back);
  const QTableWidgetItem* header = horizontalHeaderItem(col);
  // Horizontal alignment comes from the column's header item, vertical bits masked off; left when
  // the column has no header item.
  draw_text(p, r, row, col, look, header ? (header->textAlignment() & Qt::AlignHorizontal_Mask) : Qt::AlignLeft);
}

// An edit cell looks like a text cell; the line edit exists only after BeginCellEdit.
void CGridCtrl::DrawEditCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look) {
  DrawTextCell(p, r, row, col, look);
}

void CGridCtrl::DrawComboCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look) {
  p->fillRect(r, look.back);
  // The arrow at the right end, the text in what is left.
  const int w = std::min(combo_arrow_.width(), r.width());
  const QRect text = r.adjusted(0, 0, -w, 0);
  const QTableWidgetItem* header = horizontalHeaderItem(col);
  draw_text(p, text, row, col, look, header ? (header->textAlignment() & Qt::AlignHorizontal_Mask) : Qt::AlignLeft);
  // QRect::right() is left + width - 1, so the arrow starts at left + width - w.
  p->drawPixmap(r.right() + 1 - w, r.top() + (r.height() - combo_arrow_.height()) / 2, combo_arrow_, 0, 0, w,
                combo_arrow_.height());
}

void CGridCtrl::DrawCheckCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look) {
  p->fillRect(r, look.back);
  // The state is asked of GetCellType again, so a subclass decides it (CCheckGridCtrl answers from
  // its flags).
  const QPixmap& pm = GetCellType(row, col) == kCellChecked ? check_on_ : check_off_;
  p->drawPixmap(r.left() + (r.width() - pm.width()) / 2, r.top() + (r.height() - pm.height()) / 2, pm);
}

void CGridCtrl::DrawButtonCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look) {
  p->fillRect(r, look.back);
  QStyleOptionButton opt;
  // One pixel of inset on each side leaves the cell colour as a border around the button.
  opt.rect = r.adjusted(1, 1, -1, -1);
  opt.palette = palette();
  opt.state = QStyle::State_Enabled | QStyle::State_Raised;
  style()->drawPrimitive(QStyle::PE_PanelButtonCommand, &opt, p, this);
  CellLook on_face = look;
  // Button text always uses the window text colour, so it reads on the button face even in a
  // highlighted row.
  on_face.text = window_text_;
  draw_text(p, r, row, col, on_face, Qt::AlignHCenter);
}

void CGridCtrl::DrawLineCell(QPainter* p, const QRect& r, int, int, const CellLook& look) {
  p->fillRect(r, look.back);
  p->setPen(shadow_);
  // A horizontal rule through the cell's middle in the shadow colour.
  p->drawLine(r.left(), r.center().y(), r.right(), r.center().y());
}

// Takes the images by move, then lets OnSetImageList fit the row height to them.
void CGridCtrl::SetImageList(std::vector<QPixmap> images) {
  images_ = std::move(images);
  OnSetImageList(images_);
}

void CGridCtrl::OnSetImageList(const std::vector<QPixmap>& images) {
  int high = 0;
  for (const QPixmap& pm : images) high = std::max(high, pm.height());
  // The minimum row height only grows: a tallest image of 16 pixels raises it to 18 if it was
  // lower.
  if (high + 2 > verticalHeader()->minimumSectionSize()) verticalHeader()->setMinimumSectionSize(high + 2);
  viewport()->update();
}

void CGridCtrl::SetItemImage(int row, int col, int image) {
  // Out-of-range cells are ignored; a missing item is created so the index has somewhere to live.
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
  if (!item(row, col)) setItem(row, col, new QTableWidgetItem);
  item(row, col)->setData(kImageRole, image);
}

int CGridCtrl::GetItemImage(int row, int col) const {
  const QTableWidgetItem* it = item(row, col);
  const QVariant v = it ? it->data(kImageRole) : QVariant();
  return v.isValid() ? v.toInt() : -1;
}

// Turning type-ahead off drops any pending prefix and hides its tip.
void CGridCtrl::SetTypeAhead(bool on) {
  type_ahead_ = on;
  if (!on) clear_prefix();
}

// Out-of-range cells are ignored, which also covers a grid with no rows or columns.
void CGridCtrl::SetFocusCell(int row, int col) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
  focus_row_ = row;
  focus_col_ = col;
  // Moving the focus cell selects its row alone.
  clearSelection();
  selectRow(row);
  // NoUpdate moves Qt's current index to the focus cell without touching the selection just made.
  setCurrentCell(row, col, QItemSelectionModel::NoUpdate);
  viewport()->update();
}

// Dispatches by cell type: buttons go to OnCellButton, edit and combo cells open an editor, check
// cells toggle; other types do nothing.
void CGridCtrl::ActivateCell(int row, int col) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
  const int type = GetCellType(row, col);
  switch (type) {
    case kCellButton: OnCellButton(row, col); break;
    case kCellEdit: BeginCellEdit(row, col); break;
    case kCellCombo: BeginCellCombo(row, col, false); break;
    case kCellComboEdit: BeginCellCombo(row, col, true); break;
    case kCellChecked:
    case kCellUnchecked: {
      const QModelIndexList rows = selectionModel()->selectedRows();
      // When several rows are selected and this row is one of them, every selected row whose cell
      // in this column is a check cell toggles on its own: checked row 1 and unchecked row 2
      // become unchecked and checked.
      if (rows.size() > 1 && selectionModel()->isRowSelected(row, QModelIndex())) {
        for (const QModelIndex& i : rows) {
          const int t = GetCellType(i.row(), col);
          if (t == kCellChecked || t == kCellUnchecked) OnCellCheck(i.row(), col);
        }
      } else {
        OnCellCheck(row, col);
      }
      break;
    }
    default: break;
  }
}

void CGridCtrl::BeginCellEdit(int row, int col) {
  // Any open editor is committed first; if OnCellEndEdit refuses it, the old editor stays and no
  // new one opens.
  end_edit(false);
  if (editing()) return;  // the old edit was refused and keeps the focus
  auto* edit = new QLineEdit(viewport());
  edit->setMaxLength(kEditLimit);
  QRect r = visualRect(model()->index(row, col));
  // A cell with an image keeps its image visible by starting the editor kEditorImageOffset further
  // right.
  if (GetItemImage(row, col) >= 0) r.setLeft(r.left() + kEditorImageOffset);
  edit->setGeometry(r);
  const QTableWidgetItem* it = item(row, col);
  edit->setText(it ? it->text() : QString());
  edit->selectAll();
  start_editor(edit, edit, row, col);
}

void CGridCtrl::BeginCellCombo(int row, int col, bool editable) {
  end_edit(false);
  if (editing()) return;
  auto* combo = new QComboBox(viewport());
  combo->setEditable(editable);
  combo->setInsertPolicy(QComboBox::NoInsert);
  combo->addItems(GetCellComboItems(row, col));
  const QTableWidgetItem* it = item(row, col);
  const QString text = it ? it->text() : QString();
  // findText gives -1 when the cell's text is not in the list, which leaves no item chosen.
  combo->setCurrentIndex(combo->findText(text, Qt::MatchExactly));
  // One pixel above the cell; the box and its open list together are kComboHeight high.
  const QRect r = visualRect(model()->index(row, col));
  // The box starts one pixel above the cell, so it is at least the row height plus one, or the
  // combo's own preferred height if larger.
  const int h = std::max(r.height() + 1, combo->sizeHint().height());
  combo->setGeometry(r.left(), r.top() - 1, r.width(), h);
  // The open list gets what kComboHeight leaves after the box, never a negative height.
  combo->view()->window()->setMaximumHeight(std::max(kComboHeight - h, 0));
  // This filter lets eventFilter notice mouse releases inside the open list.
  combo->view()->viewport()->installEventFilter(this);
  // A choice commits at once only when it came from a mouse release in the list and this combo is
  // still the editor; a choice by keyboard waits for Enter or focus loss.
  QObject::connect(combo, &QComboBox::activated, this, [this, combo](int) {
    if (combo != combo_ || !combo_mouse_) return;
    combo_mouse_ = false;
    end_edit(false);
  });
  QWidget* focus = combo;
  if (editable) {
    combo->setEditText(text);
    combo->lineEdit()->setMaxLength(kEditLimit);
    combo->lineEdit()->selectAll();
    // Enter, Escape and focus loss of an editable combo arrive at its line edit, so the filter is
    // needed there too.
    combo->lineEdit()->installEventFilter(this);
    focus = combo->lineEdit();
  }
  combo_ = combo;
  combo_mouse_ = false;
  start_editor(combo, focus, row, col);
}

// Records the editor and its cell before showing it and giving focus, so the focus events that
// follow already find editor_ set.
void CGridCtrl::start_editor(QWidget* editor, QWidget* focus, int row, int col) {
  editor->setObjectName(QString::number(kEditorId));
  editor->setFont(QApplication::font());
  editor->installEventFilter(this);
  editor_ = editor;
  edit_row_ = row;
  edit_col_ = col;
  editor->show();
  focus->setFocus();
}

void CGridCtrl::end_edit(bool cancel) {
  // Without an open editor this does nothing, so it can be called freely before opening a new one.
  if (!editor_) return;
  QString text;
  int chosen = -1;
  if (combo_) {
    text = combo_->currentText();
    // For a combo, chosen is the list index of the current text by exact match, -1 for typed text
    // not in the list.
    chosen = combo_->findText(text, Qt::MatchExactly);
  } else {
    text = static_cast<QLineEdit*>(editor_)->text();
  }
  // A refused commit keeps the editor open and puts the focus back in its field.
  if (!OnCellEndEdit(edit_row_, edit_col_, cancel, text, chosen)) {
    (combo_ && combo_->lineEdit() ? static_cast<QWidget*>(combo_->lineEdit()) : editor_)->setFocus();
    return;
  }
  QWidget* gone = editor_;
  // The grid takes the focus back from its editor, never from where the user went.
  const QWidget* f = QApplication::focusWidget();
  // Worked out before hiding, since hiding a focused editor moves the focus elsewhere.
  const bool had_focus = f && (f == gone || gone->isAncestorOf(f));
  // State is cleared before the editor is hidden, so events raised by hiding it find no editor to
  // act on.
  editor_ = nullptr;
  combo_ = nullptr;
  edit_row_ = edit_col_ = -1;
  gone->removeEventFilter(this);
  gone->setObjectName(QString());
  gone->hide();
  // deleteLater, since end_edit often runs inside the editor's own key or focus event.
  gone->deleteLater();
  if (had_focus) setFocus();
  viewport()->update();
}

// Losing the focus commits, once the event is done with the editor, unless the focus
// went to a part of the same editor (its field or its open list).
void CGridCtrl::focus_left(QWidget* editor) {
  // The QPointer becomes null if the editor is deleted before the queued check runs.
  QPointer<QWidget> was(editor);
  QMetaObject::invokeMethod(
      this,
      [this, was] {
        // Another editor has replaced this one, or the edit has already ended.
        if (!was || was != editor_) return;
        // An open combo list keeps the edit alive.
        if (combo_ && combo_->view()->isVisible()) return;
        const QWidget* f = QApplication::focusWidget();
        if (f && (f == editor_ || editor_->isAncestorOf(f))) return;
        end_edit(false);
      },
      Qt::QueuedConnection);
}

// Cancel changes nothing. Otherwise the text goes into this cell and into the same column of every
// other selected row of the same cell type, creating items as needed; the default always accepts,
// and the chosen index is not used.
bool CGridCtrl::OnCellEndEdit(int row, int col, bool cancel, const QString& text, int) {
  if (cancel) return true;
  const int type = GetCellType(row, col);
  auto put = [&](int r) {
    if (!item(r, col)) setItem(r, col, new QTableWidgetItem);
    item(r, col)->setText(text);
  };
  put(row);
  const QModelIndexList rows = selectionModel()->selectedRows();
  if (rows.size() > 1)
    for (const QModelIndex& i : rows)
      if (i.row() != row && GetCellType(i.row(), col) == type) put(i.row());
  return true;
}

bool CGridCtrl::eventFilter(QObject* o, QEvent* e) {
  if (!editor_) return QTableWidget::eventFilter(o, e);
  // activated is sent while this release is handled, so combo_mouse_ is true just then; the queued
  // reset clears it once handling is over.
  if (combo_ && o == combo_->view()->viewport()) {
    // The list reports the click's choice while this release is handled, not later.
    if (e->type() == QEvent::MouseButtonRelease) {
      combo_mouse_ = true;
      QMetaObject::invokeMethod(this, [this] { combo_mouse_ = false; }, Qt::QueuedConnection);
    }
    return QTableWidget::eventFilter(o, e);
  }
  // Key and focus events of the editor or of an editable combo's line edit.
  const bool mine = o == editor_ || (combo_ && o == combo_->lineEdit());
  if (mine && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    // Enter commits and Escape cancels; both are consumed so the grid does not also act on the
    // key.
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      end_edit(false);
      return true;
    }
    if (key == Qt::Key_Escape) {
      end_edit(true);
      return true;
    }
  } else if (mine && e->type() == QEvent::FocusOut) {
    // Focus lost to a popup, such as the combo's own list, keeps the edit; any other loss queues
    // the check in focus_left.
    if (static_cast<QFocusEvent*>(e)->reason() != Qt::PopupFocusReason) focus_left(editor_);
  }
  return QTableWidget::eventFilter(o, e);
}

void CGridCtrl::mousePressEvent(QMouseEvent* e) {
  // A press while editing only commits the edit: the grid takes focus first, so the queued check
  // from that focus loss later finds no editor and does nothing.
  pressed_ = QPersistentModelIndex();
  if (editing()) {
    setFocus();
    end_edit(false);
    return;
  }
  const QModelIndex at = indexAt(e->position().toPoint());
  if (!at.isValid()) return QTableWidget::mousePressEvent(e);
  // Remembered so a release counts as a click only on the same cell; the persistent index follows
  // rows that move meanwhile.
  pressed_ = at;
  if (e->button() == Qt::LeftButton) OnCellLButtonDown(at.row(), at.column(), e->modifiers());
  else if (e->button() == Qt::RightButton) OnCellRButtonDown(at.row(), at.column(), e->modifiers());
  viewport()->update();
}

void CGridCtrl::mouseReleaseEvent(QMouseEvent* e) {
  const QModelIndex at = indexAt(e->position().toPoint());
  const bool same = pressed_.isValid() && at == pressed_;
  pressed_ = QPersistentModelIndex();
  // A release on another cell or outside all cells is left to the table.
  if (!same) return QTableWidget::mouseReleaseEvent(e);
  if (e->button() == Qt::LeftButton) OnClick(e->position().toPoint());
  else if (e->button() == Qt::RightButton) OnRClick(e->position().toPoint());
}

void CGridCtrl::OnClick(const QPoint& pos) {
  const QModelIndex at = indexAt(pos);
  if (at.isValid()) OnCellClick(at.row(), at.column());
}

void CGridCtrl::OnRClick(const QPoint& pos) {
  const QModelIndex at = indexAt(pos);
  if (at.isValid()) OnCellRClick(at.row(), at.column());
}

// With Shift the rows from the focus row to the clicked one replace the selection; with Ctrl the
// clicked row toggles; either way the focus moves without SetFocusCell, so the selection stays.
// Without modifiers a first click makes the cell the focus cell and a second one activates it.
void CGridCtrl::OnCellLButtonDown(int row, int col, Qt::KeyboardModifiers mods) {
  if (mods & (Qt::ControlModifier | Qt::ShiftModifier)) {
    // The list's own selection: Shift extends from the focused row, Ctrl adds or removes.
    const QItemSelectionModel::SelectionFlags rows = QItemSelectionModel::Rows;
    // With no focus row yet (-1), Shift acts like Ctrl.
    if ((mods & Qt::ShiftModifier) && focus_row_ >= 0) {
      // Focus row 2 and a click on row 5 select rows 2 to 5 in every column.
      const QItemSelection range(model()->index(std::min(focus_row_, row), 0),
                                 model()->index(std::max(focus_row_, row), columnCount() - 1));
      selectionModel()->select(range, QItemSelectionModel::ClearAndSelect | rows);
    } else {
      selectionModel()->select(model()->index(row, col), QItemSelectionModel::Toggle | rows);
    }
    focus_row_ = row;
    focus_col_ = col;
    setCurrentCell(row, col, QItemSelectionModel::NoUpdate);
  } else if (row == focus_row_ && col == focus_col_) {
    setFocus();
    ActivateCell(row, col);
  } else {
    setFocus();
    SetFocusCell(row, col);
  }
}

void CGridCtrl::OnCellRButtonDown(int row, int col, Qt::KeyboardModifiers mods) {
  // A plain right click moves the focus cell first; with Ctrl or Shift the selection is left as it
  // is.
  if (!(mods & (Qt::ControlModifier | Qt::ShiftModifier))) SetFocusCell(row, col);
}

void CGridCtrl::OnCellDblClk(int row, int col) { ActivateCell(row, col); }

void CGridCtrl::mouseDoubleClickEvent(QMouseEvent* e) {
  const QModelIndex at = indexAt(e->position().toPoint());
  // Qt sends the second press of a double click as this event, so the first press has already made
  // the cell the focus cell.
  if (at.isValid() && e->button() == Qt::LeftButton) OnCellDblClk(at.row(), at.column());
}

// After the table has moved its current index, the focus row follows it in the focus column; with
// Shift or Ctrl the table's own selection is kept, otherwise the new row becomes the only
// selection.
void CGridCtrl::follow_current(Qt::KeyboardModifiers mods) {
  const QModelIndex current = currentIndex();
  if (!current.isValid() || current.row() == focus_row_) return;
  if (mods & (Qt::ShiftModifier | Qt::ControlModifier)) {
    focus_row_ = current.row();
    setCurrentCell(focus_row_, focus_col_, QItemSelectionModel::NoUpdate);
    viewport()->update();
  } else {
    SetFocusCell(current.row(), focus_col_);
  }
}

void CGridCtrl::keyPressEvent(QKeyEvent* e) {
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  // With no focus cell yet, Left, Right, Home and End work on row 0.
  const int row = std::max(focus_row_, 0);
  switch (e->key()) {
    case Qt::Key_Left: SetFocusCell(row, std::max(focus_col_ - 1, 0)); return;
    case Qt::Key_Right: SetFocusCell(row, std::min(focus_col_ + 1, columnCount() - 1)); return;
    case Qt::Key_Home:
      if (!ctrl) return SetFocusCell(row, 0);
      break;
    case Qt::Key_End:
      if (!ctrl) return SetFocusCell(row, columnCount() - 1);
      break;
    case Qt::Key_Up: SetFocusCell(std::max(focus_row_ - 1, 0), focus_col_); return;
    // From focus row -1 both Up and Down land on row 0; with no rows, min gives -1 and
    // SetFocusCell ignores it.
    case Qt::Key_Down: SetFocusCell(std::min(focus_row_ + 1, rowCount() - 1), focus_col_); return;
    case Qt::Key_F2: ActivateCell(focus_row_, focus_col_); return;
    case Qt::Key_Space:
      // Space activates the cell only when no prefix is being typed; during typing it becomes part
      // of the prefix.
      if (prefix_.isEmpty()) return ActivateCell(focus_row_, focus_col_);
      SearchTypedText(QChar(' '));
      return;
    default: break;
  }
  const QString text = e->text();
  // A single printable character without Ctrl searches when type-ahead is on.
  if (type_ahead_ && text.size() == 1 && text[0].isPrint() && !ctrl) {
    SearchTypedText(text[0]);
    return;
  }
  // Page Up and Down, Ctrl+Home and End, and the rest: the list's meaning; the focus
  // cell goes where the list put its current row.
  if (focus_row_ >= 0 && !currentIndex().isValid()) setCurrentCell(focus_row_, focus_col_, QItemSelectionModel::NoUpdate);
  QTableWidget::keyPressEvent(e);
  follow_current(e->modifiers());
}

// Appends the character up to kMaxPrefix characters, shows the prefix with a trailing underscore
// near the grid's top left, and makes the first row from the focus row onward whose focus-column
// text starts with it, ignoring case, the focus cell. The current row is checked first, so it
// stays while it still matches.
bool CGridCtrl::SearchTypedText(QChar c) {
  if (prefix_.size() < kMaxPrefix) {
    prefix_ += c;
    tip_->setText(prefix_ + "_");
    tip_->adjustSize();
    tip_->move(mapToGlobal(QPoint(5, 5)));
    tip_->show();
    tip_->raise();
    const int start = std::max(focus_row_, 0);
    const int n = rowCount();
    for (int k = 0; k < n; ++k) {
      // With 10 rows and start 7 the order is 7, 8, 9, 0, 1 and so on up to 6.
      const int r = (start + k) % n;  // to the last row, then from the first
      const QTableWidgetItem* it = item(r, focus_col_);
      if (it && it->text().startsWith(prefix_, Qt::CaseInsensitive)) {
        SetFocusCell(r, focus_col_);
        break;
      }
    }
  } else {
    // At the limit the prefix stays as it is and the grid only beeps; the timer below still
    // restarts.
    MessageBeep(0);
  }
  prefix_timer_.start(kTypeAheadMs);
  return true;
}

// Empties the prefix, hides its tip and stops the timer, so a stopped timer cannot clear a later
// prefix.
void CGridCtrl::clear_prefix() {
  prefix_.clear();
  tip_->hide();
  prefix_timer_.stop();
}

}  // namespace radio
