/*
 * Gives each dialog and control of the search tool a fixed integer id, plus the numbers of the two
 * messages the search worker posts to the dialog.
 */
#pragma once
// Dialog and control ids of QbxSearch.

constexpr int IDD_QBXSEARCH_DIALOG = 102;
constexpr int IDD_PROTECT_FOLDER = 129;

constexpr int IDC_RESULTS = 1000;
constexpr int IDC_ROOT = 1004;
constexpr int IDC_BROWSE = 1005;
constexpr int IDC_REMOVABLE = 1006;
constexpr int IDC_STATUS = 1007;
constexpr int IDC_FAVOURITES = 1008;
constexpr int IDC_MEDIA_KIND = 1010;
constexpr int IDC_ADD = 1011;
constexpr int IDC_FAVOURITES_HEADING = 1012;
constexpr int IDC_REMOVE = 1013;
constexpr int IDC_HIDDEN_TEXT = 1014;
constexpr int IDC_KIND_LABEL = 1015;
constexpr int IDC_ROOT_LABEL = 1016;
constexpr int IDC_RESULTS_LABEL = 1017;
constexpr int IDC_PROTECT = 1018;
constexpr int IDC_PIN = 1019;
constexpr int IDC_RELOAD_MUSIDB = 1022;
constexpr int IDC_DUMP_ID3 = 1023;

constexpr int IDC_SEARCH = 3;
constexpr int IDC_STOP = 4;
constexpr int IDC_SAVE = 5;
constexpr int IDC_CLOSE = 6;

// The worker's "search finished" message (WM_USER + 201) and its result hand-over.
constexpr unsigned kSearchFinished = 0x4C9;
// The result message carries record::kDataId as its wparam, and the finish message carries the
// search's generation, which IsCurrentEnd checks.
constexpr unsigned kSearchResult = 0x004A;  // WM_COPYDATA
