#pragma once
// The property page's dialog and its controls.
constexpr int IDD_LETTERBOX_PAGE = 101;
constexpr int IDS_LETTERBOX_TITLE = 102;
constexpr int IDC_OUTPUT_WIDTH = 1000;   // edit, digits only
constexpr int IDC_OUTPUT_HEIGHT = 1001;  // edit
constexpr int IDC_DEFAULT = 1002;        // button
