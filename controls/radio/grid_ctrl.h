#pragma once
// CGridCtrl: a report-style list with typed cells, in-place editing and type-ahead search.
#include <QColor>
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

class CGridCtrl : public QTableWidget {
 public:
  static constexpr int kEditLimit = 100;
  static constexpr int kEditorId = 10;
  static constexpr int kTypeAheadMs = 2500;
  static constexpr int kMaxPrefix = 255;
  static constexpr int kComboHeight = 204;

  explicit CGridCtrl(QWidget* parent = nullptr);

  virtual void OnCellClick(int, int) {}
  virtual void OnCellCheck(int, int) {}
  virtual void OnCellButton(int, int) {}
  virtual QStringList GetCellComboItems(int, int) { return {}; }
  // The base puts text into the cell (and into that column of every selected row of the
  // same type); true lets the editor go. item is the combo's chosen item, -1 for none.
  virtual bool OnCellEndEdit(int row, int col, bool cancel, const QString& text, int item);
  virtual bool SearchTypedText(QChar c);
  virtual int GetCellType(int, int) { return kCellText; }
  virtual bool GetCellStyle(int, int, CellStyle*) { return false; }

  int focus_row() const { return focus_row_; }
  int focus_col() const { return focus_col_; }
  void SetFocusCell(int row, int col);
  void ActivateCell(int row, int col);
  bool editing() const { return edit_row_ >= 0; }
  QString prefix() const { return prefix_; }
  // The colours of the system palette, taken again when it changes.
  QColor window_color() const { return window_; }
  QColor text_color() const { return window_text_; }
  QColor highlight_color() const { return highlight_; }

  void DrawCell(QPainter* p, const QRect& r, int row, int col);

 protected:
  void mousePressEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void changeEvent(QEvent* e) override;
  bool eventFilter(QObject* o, QEvent* e) override;

 private:
  void take_colours();
  void begin_edit(int row, int col);
  void begin_combo(int row, int col, bool editable);
  void start_editor(QWidget* editor, QWidget* focus, int row, int col);
  void end_edit(bool cancel);
  void focus_left(QWidget* editor);
  void clear_prefix();

  int focus_row_ = -1;
  int focus_col_ = 0;
  int edit_row_ = -1;
  int edit_col_ = -1;
  QWidget* editor_ = nullptr;  // the line editor or the combo
  QComboBox* combo_ = nullptr;
  bool combo_mouse_ = false;  // the list was clicked: its choice commits at once
  QString prefix_;
  QLabel* tip_ = nullptr;
  QTimer prefix_timer_;
  QColor shadow_, window_, highlight_, face_, window_text_, highlight_text_;
};

}  // namespace radio
