#pragma once
// Dialogs built from a template: controls found by their ids, positions in dialog units,
// an optional menu bar, commands and notifications by id, posted private messages and
// numbered timers, as a Windows dialog class has them.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include <QDialog>

#include "platform/base/win_types.h"
#include "platform/ui/dialog_template.h"

class QMenu;
class QMenuBar;
class QTimer;

using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;

namespace qbx::ui {

// List views: Click and DblClk on a row, RClick anywhere (a context menu request).
// Edits: Change after the user changed the text (never for text set from code).
enum class Notify { SelChange, DblClk, DeltaPos, Click, RClick, Change };

class Dialog : public QDialog {
 public:
  explicit Dialog(const DialogTemplate& tmpl, QWidget* parent = nullptr);
  ~Dialog() override;

  int resource_id() const { return resource_id_; }
  // Runs OnInitDialog once (DoModal does it before it shows the dialog).
  void Init();
  // Shows the dialog and returns the code given to EndDialog (IDOK, IDCANCEL, ...).
  int DoModal();
  void EndDialog(int result);

  QWidget* GetDlgItem(int id) const;
  void SetDlgItemText(int id, const std::string& text);
  std::string GetDlgItemText(int id) const;
  void EnableItem(int id, bool enable);
  bool IsItemEnabled(int id) const;
  void CheckDlgButton(int id, bool checked);
  bool IsDlgButtonChecked(int id) const;
  void SetFocusItem(int id);
  void SetWindowText(const std::string& text);
  std::string GetWindowText() const;
  void EditLimitText(int id, int chars);

  // List boxes. AddString returns the entry's index; CurSel is -1 without a selection.
  // Setting the selection from code sends no notification, as on Windows.
  int ListAddString(int id, const std::string& text);
  void ListResetContent(int id);
  int ListGetCount(int id) const;
  int ListGetCurSel(int id) const;
  void ListSetCurSel(int id, int index);
  std::string ListGetText(int id, int index) const;

  void SliderSetRange(int id, int low, int high);
  void SliderSetTicFreq(int id, int freq);
  void SliderSetPos(int id, int pos);
  int SliderGetPos(int id) const;

  // Queued to this dialog's thread; OnMessage runs later, in posting order.
  void PostMessage(UINT msg, WPARAM wparam, LPARAM lparam);
  // A timer of this id replaces an earlier one.
  UINT_PTR SetTimer(UINT_PTR id, UINT elapse_ms);
  bool KillTimer(UINT_PTR id);
  bool HasTimer(UINT_PTR id) const;

  // Menus of the menu bar by position; items by command id.
  QMenu* GetSubMenu(int index) const;
  int MenuItemCount(int index) const;
  void MenuDeleteAt(int index, int position);
  void MenuAppend(int index, int id, const std::string& text);  // id 0: separator
  // (id, text) of each item; separators as (0, "").
  std::vector<std::pair<int, std::string>> MenuItems(int index) const;
  // Runs a command as its menu item would.
  void SendCommand(int id) { OnCommand(id); }

  // The window's system menu (Alt+Space): Move and Close, then what the dialog appends.
  QMenu* GetSystemMenu();
  void SystemMenuAppend(int id, const std::string& text);  // id 0: separator
  std::vector<std::pair<int, std::string>> SystemMenuItems();
  // Runs a system command as its menu item would.
  void SendSysCommand(int id) { OnSysCommand(id); }

  int DialogUnitsX(int du) const;
  int DialogUnitsY(int du) const;
  // The area below the menu bar that holds the controls.
  QWidget* body() const { return body_; }

 protected:
  virtual void OnInitDialog() {}
  // Buttons, check boxes (after their tick changed) and menu items.
  virtual void OnCommand(int /*id*/) {}
  virtual void OnNotify(int /*id*/, Notify /*code*/, int /*delta*/) {}
  virtual void OnMessage(UINT /*msg*/, WPARAM /*wparam*/, LPARAM /*lparam*/) {}
  virtual void OnTimer(UINT_PTR /*id*/) {}
  // Before the menu bar's menu at this position opens.
  virtual void OnInitMenuPopup(int /*index*/) {}
  // An item of the system menu; the default moves or closes the window.
  virtual void OnSysCommand(int id);
  // Escape or the window's close button; the default ends with IDCANCEL.
  virtual void OnCancel() { EndDialog(2); }

  bool event(QEvent* e) override;
  void reject() override { OnCancel(); }

 private:
  QWidget* add_control(QWidget* parent, const ControlTemplate& c);
  void fit_base_units(const DialogTemplate& tmpl, const std::vector<QWidget*>& widgets);

  int resource_id_;
  bool initialised_ = false;
  double base_x_ = 6;
  int base_y_ = 13;
  QWidget* body_ = nullptr;
  std::map<int, QWidget*> items_;
  std::map<UINT_PTR, QTimer*> timers_;
  QMenuBar* menu_bar_ = nullptr;
  std::vector<QMenu*> menus_;
  QMenu* system_menu_ = nullptr;
};

// System commands of the window's own system menu items.
constexpr int SC_MOVE = 0xF010;
constexpr int SC_CLOSE = 0xF060;

}  // namespace qbx::ui
