#pragma once
// CGridCtrl: a report-style list with typed cells, in-place editing and type-ahead search.
#include <vector>

#include <QColor>
#include <QFont>
#include <QPersistentModelIndex>
#include <QPixmap>
#include <QString>
#include <QTableWidget>
#include <QTimer>

class QComboBox;
class QLabel;

namespace radio {

enum CellType {
  kCellText = 0,
  kCellButton = 1,
  kCellEdit = 2,
  kCellCombo = 3,
  kCellComboEdit = 4,
  kCellChecked = 5,
  kCellUnchecked = 6,
  kCellLine = 7,
};

struct CellStyle {
  bool has_text = false;
  QColor text;
  bool has_back = false;
  QColor back;
  bool bold = false;
};

// What a cell is drawn with: its colours and font after GetCellStyle.
struct CellLook {
  QColor back;
  QColor text;
  QFont font;
};

class CGridCtrl : public QTableWidget {
 public:
  static constexpr int kEditLimit = 100;
  static constexpr int kEditorId = 10;
  static constexpr int kTypeAheadMs = 2500;
  static constexpr int kMaxPrefix = 255;
  static constexpr int kComboHeight = 204;
  static constexpr int kImageWidth = 17;   // a small image and its gap, before the text
  static constexpr int kEditorImageOffset = 16;

  explicit CGridCtrl(QWidget* parent = nullptr);

  // The grid's own virtual operations, in slot order.
  // The cell bitmaps (check boxes, combo arrow), made again when the colours change.
  virtual void CreateCellBitmaps();
  // The list's click notifications, at a point of the viewport; they name the cell.
  virtual void OnClick(const QPoint& pos);
  virtual void OnRClick(const QPoint& pos);
  // After SetImageList: rows are made high enough for the images.
  virtual void OnSetImageList(const std::vector<QPixmap>& images);
  virtual void OnCellLButtonDown(int row, int col, Qt::KeyboardModifiers mods);
  virtual void OnCellClick(int, int) {}
  virtual void OnCellRButtonDown(int row, int col, Qt::KeyboardModifiers mods);
  virtual void OnCellRClick(int, int) {}
  virtual void OnCellDblClk(int row, int col);
  virtual void OnCellCheck(int, int) {}
  virtual void OnCellButton(int, int) {}
  virtual QStringList GetCellComboItems(int, int) { return {}; }
  // The base puts text into the cell (and into that column of every selected row of the
  // same type); true lets the editor go. item is the combo's chosen item, -1 for none.
  virtual bool OnCellEndEdit(int row, int col, bool cancel, const QString& text, int item);
  virtual bool SearchTypedText(QChar c);
  virtual int GetCellType(int, int) { return kCellText; }
  virtual bool GetCellStyle(int, int, CellStyle*) { return false; }
  virtual void BeginCellEdit(int row, int col);
  virtual void BeginCellCombo(int row, int col, bool editable);
  // Each gets the cell's rectangle after its image.
  virtual void DrawTextCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);
  virtual void DrawEditCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);
  virtual void DrawComboCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);
  virtual void DrawCheckCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);
  virtual void DrawButtonCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);
  virtual void DrawLineCell(QPainter* p, const QRect& r, int row, int col, const CellLook& look);

  int focus_row() const { return focus_row_; }
  int focus_col() const { return focus_col_; }
  void SetFocusCell(int row, int col);
  void ActivateCell(int row, int col);
  bool editing() const { return edit_row_ >= 0; }
  QString prefix() const { return prefix_; }
  // Type-ahead search on typed characters (on at the start); off, the keys are the list's.
  void SetTypeAhead(bool on);
  bool type_ahead() const { return type_ahead_; }
  // The small images (16 by 16) and each cell's image, -1 for none.
  void SetImageList(std::vector<QPixmap> images);
  void SetItemImage(int row, int col, int image);
  int GetItemImage(int row, int col) const;
  // The colours of the system palette, taken again when it changes.
  QColor window_color() const { return window_; }
  QColor text_color() const { return window_text_; }
  QColor highlight_color() const { return highlight_; }

  // False when the list is to draw the cell itself (its image leaves no room).
  bool DrawCell(QPainter* p, const QRect& r, int row, int col);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void take_colours();
  QRect text_rect(const QRect& r) const { return r.adjusted(2, 0, -2, 0); }
  void draw_text(QPainter* p, const QRect& r, int row, int col, const CellLook& look, int flags);
  void start_editor(QWidget* editor, QWidget* focus, int row, int col);
  void end_edit(bool cancel);
  void focus_left(QWidget* editor);
  void clear_prefix();
  // After the list moved its own current item: the focus cell follows.
  void follow_current(Qt::KeyboardModifiers mods);

  int focus_row_ = -1;
  int focus_col_ = 0;
  int edit_row_ = -1;
  int edit_col_ = -1;
  QWidget* editor_ = nullptr;  // the line editor or the combo
  QComboBox* combo_ = nullptr;
  bool combo_mouse_ = false;  // the list was clicked: its choice commits at once
  bool type_ahead_ = true;
  QString prefix_;
  QLabel* tip_ = nullptr;
  QTimer prefix_timer_;
  QPersistentModelIndex pressed_;  // where the button went down, for the click
  std::vector<QPixmap> images_;
  QPixmap check_on_, check_off_, combo_arrow_;
  QColor shadow_, window_, highlight_, face_, window_text_, highlight_text_;
};

}  // namespace radio
