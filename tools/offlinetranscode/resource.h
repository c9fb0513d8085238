/*
 * Holds the numeric ids shared by the dialog code and its tests: dialog and menu resources,
 * control ids, menu command ids, menu positions, the messages the dialog posts to itself, and the
 * progress timer. The tests look controls and commands up by these ids, and they check
 * IDM_ABOUTBOX's value directly.
 */
#pragma once
// Resource and command ids of ZelOfflineTranscode's dialogs and menu.

inline constexpr int IDD_FLOWCRATE_DIALOG = 102;
inline constexpr int IDR_MAINMENU = 104;
inline constexpr int IDD_ABOUTBOX = 100;
// The system-menu test requires this id to be 16 and finds the About entry by it in each action's
// data.
inline constexpr int IDM_ABOUTBOX = 16;  // the system menu's entry

inline constexpr int IDC_FILELIST = 200;
inline constexpr int IDC_START = 300;
inline constexpr int IDC_STOP = 301;
inline constexpr int IDC_SETMEDIADIR = 303;
inline constexpr int IDC_DIRLIST = 307;
// A check box that stays in step with the folder's value under the favourites registry key.
inline constexpr int IDC_FAVORITE = 309;
// Switches the folder controls between choosing the source folder and choosing the output folder.
inline constexpr int IDC_CHANGEMODE = 311;
inline constexpr int IDC_SELECTDIRTEXT = 312;
inline constexpr int IDC_OUTPUTNAME = 313;
inline constexpr int IDC_OUTPUTSIZE = 314;
inline constexpr int IDC_OUTPUTDIR = 315;
// A check box; after a transcode-all chain ends, the dialog leaves it unchecked.
inline constexpr int IDC_TRANSCODEALL = 316;
inline constexpr int IDC_FILESTEXT = 401;
inline constexpr int IDC_FILESIZE = 402;
inline constexpr int IDC_FILEDATE = 403;
inline constexpr int IDC_DURATION = 405;
inline constexpr int IDC_POSITION = 406;
inline constexpr int IDC_UPDOWN = 500;
inline constexpr int IDC_MEDIADIR = 501;
inline constexpr int IDC_PROGRESS = 502;

inline constexpr int ID_FILE_EXIT = 32786;
inline constexpr int ID_FOLDERS_MYDESKTOP = 32785;
inline constexpr int ID_FOLDERS_MYDOCUMENTS = 32782;
inline constexpr int ID_FOLDERS_MYVIDEOS = 32804;
inline constexpr int ID_FOLDERS_MYMUSIC = 32800;
inline constexpr int ID_FOLDERS_MYRADIO = 32802;
inline constexpr int ID_FOLDERS_LOCALDISK = 32792;
inline constexpr int ID_FAVORITES_ADD = 32795;
inline constexpr int ID_FAVORITES_CLEAR = 32794;
// Favourites menu entries take consecutive ids from here in sorted order; with 60 entries shown,
// they are 1000 to 1059.
inline constexpr int ID_FAVORITES_FIRST = 1000;
inline constexpr int ID_FAVORITES_LAST = 1060;
inline constexpr int ID_TRANSCODE_START = 32787;
inline constexpr int ID_TRANSCODE_STOP = 32789;
inline constexpr int ID_HELP_ABOUT = 32790;

// Menu bar positions.
inline constexpr int kFavoritesMenu = 2;

// Messages the dialog posts to itself.
inline constexpr unsigned WM_APP_SELECT_FIRST = 0x8002;
inline constexpr unsigned WM_APP_START = 0x8003;
// The next and previous moves wrap around the file list and stop a running transcode.
inline constexpr unsigned WM_APP_NEXT_FILE = 0x8004;
inline constexpr unsigned WM_APP_PREV_FILE = 0x8005;

// This timer exists only while a transcode runs, and each tick refreshes the output size and
// position.
inline constexpr unsigned kProgressTimer = 55;
inline constexpr unsigned kProgressPeriodMs = 500;
