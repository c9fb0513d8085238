#pragma once
// A dialog resource as data: its controls by id, kind, text and place in dialog units.
// No window system here, so that headless pages can describe the dialog they stand for.
#include <string>
#include <vector>

namespace qbx::ui {

enum class Control {
  PushButton,
  DefPushButton,
  CheckBox,
  Text,
  Edit,
  ListBox,  // sorted by name, letter case ignored
  Slider,   // horizontal, with ticks
  UpDown,   // vertical arrows: the upper one steps -1, the lower one +1
  GroupBox,
  ListView,  // report view, full-row select, several rows selectable (a QTreeWidget)
  DropDown,  // drop-down list (a QComboBox); its height is that of the open list
  RadioButton,  // the radio buttons of one dialog form one group
};

struct ControlTemplate {
  int id;  // -1: a static item that nobody looks up
  Control kind;
  std::string text;
  int x, y, cx, cy;  // dialog units
};

struct MenuItem {
  int id;  // 0: a separator
  std::string text;
};

struct MenuTemplate {
  std::string title;
  std::vector<MenuItem> items;
};

struct DialogTemplate {
  int resource_id;
  std::string caption;
  int cx, cy;  // dialog units
  std::vector<ControlTemplate> controls;
  std::vector<MenuTemplate> menu;  // empty: no menu bar
};

}  // namespace qbx::ui
