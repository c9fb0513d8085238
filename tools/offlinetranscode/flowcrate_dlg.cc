/*
 * Runs the main window of the transcoding tool. SetMediaDirectory lists a folder's subfolders and
 * media files and posts WM_APP_SELECT_FIRST, whose handler selects the first file.
 * OnSelchangeFiles then ends any transcode, and LoadEntry asks the transcoder whether it accepts
 * the entry. StartTranscode opens the output file and starts the transcoder, which hands chunks to
 * OnTranscodedData. OnTimer polls the position and, at the end of a file, posts WM_APP_NEXT_FILE
 * so that MoveToFile loads the next entry. m_nMode decides whether a chosen folder becomes the
 * input or the output folder.
 */
#include "tools/offlinetranscode/flowcrate_dlg.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/debug_log.h"
#include "platform/base/regular_file.h"
#include "platform/base/wildcard.h"
#include "platform/com/bstr.h"
#include "platform/sys/folders.h"
#include "platform/ui/message_box.h"
#include "tools/offlinetranscode/about_dlg.h"
#include "tools/offlinetranscode/entry_names.h"
#include "tools/offlinetranscode/favorites.h"
#include "tools/offlinetranscode/folder_picker.h"
#include "tools/offlinetranscode/resource.h"

namespace {

using qbx::ui::Control;
namespace offline = qbx::offline;

// A path of 260 bytes is refused by RefusedPath; one of 259 bytes is accepted.
constexpr std::size_t kMaxPath = 259;  // bytes of a path, its terminator left out
// Bytes read from the start of a station file to find its link or to recognise a playlist.
constexpr std::size_t kStationHead = 1000;
// Durations and positions from the transcoder count in units of 100 ns.
constexpr LONGLONG kUnitsPerSecond = 10'000'000;
// The file list groups entries in this order: every matching .wma first, then .wmv, .avi and .qbx.
const char* const kPatterns[] = {"*.wma", "*.wmv", "*.avi", "*.qbx"};

const qbx::ui::DialogTemplate kMainDialog = {
    IDD_FLOWCRATE_DIALOG, "Flowcrate ", 346, 214,
    {{IDC_SELECTDIRTEXT, Control::Text, "Select a Media Input Directory", 7, 6, 230, 8},
     {IDC_MEDIADIR, Control::Edit, "", 7, 16, 230, 13},
     {IDC_SETMEDIADIR, Control::PushButton, "Set Media &Directory", 243, 15, 96, 14},
     {IDC_FAVORITE, Control::CheckBox, "&Favorite media directory", 7, 33, 150, 10},
     {IDC_CHANGEMODE, Control::PushButton, "Change to Destination", 243, 31, 96, 14},
     {-1, Control::Text, "Folders", 7, 48, 100, 8},
     {IDC_FILESTEXT, Control::Text, "Input Media Files", 118, 48, 190, 8},
     {IDC_DIRLIST, Control::ListBox, "", 7, 58, 104, 92},
     {IDC_FILELIST, Control::ListBox, "", 118, 58, 205, 92},
     {IDC_UPDOWN, Control::UpDown, "", 327, 58, 12, 26},
     {IDC_FILESIZE, Control::Text, "", 7, 154, 150, 8},
     {IDC_FILEDATE, Control::Text, "", 165, 154, 150, 8},
     {IDC_DURATION, Control::Text, "", 7, 164, 150, 8},
     {IDC_POSITION, Control::Text, "", 165, 164, 150, 8},
     {IDC_PROGRESS, Control::Slider, "", 7, 175, 230, 14},
     {IDC_START, Control::PushButton, "&Start", 243, 175, 46, 14},
     {IDC_STOP, Control::PushButton, "&Stop", 293, 175, 46, 14},
     {IDC_OUTPUTNAME, Control::Text, "", 7, 193, 150, 8},
     {IDC_OUTPUTSIZE, Control::Text, "", 165, 193, 174, 8},
     {IDC_OUTPUTDIR, Control::Text, "", 7, 203, 230, 8},
     {IDC_TRANSCODEALL, Control::CheckBox, "Transcode All", 243, 202, 96, 10}},
    {{"&File", {{ID_FILE_EXIT, "E&xit"}}},
     {"F&olders",
      {{ID_FOLDERS_MYDESKTOP, "My Desktop"},
       {ID_FOLDERS_MYDOCUMENTS, "My Documents"},
       {ID_FOLDERS_MYVIDEOS, "My Videos (Default)"},
       {ID_FOLDERS_MYMUSIC, "My Music"},
       {ID_FOLDERS_MYRADIO, "My Radio"},
       {ID_FOLDERS_LOCALDISK, "Local Disk (C:\\)"}}},
     // Add, a separator, Clear and a separator; the favourites follow.
     {"F&avorites", {{ID_FAVORITES_ADD, "Add Folder to Favorites"}, {0, ""}, {ID_FAVORITES_CLEAR, "Clear Favorites"}, {0, ""}}},
     {"&Transcode", {{ID_TRANSCODE_START, "&Start"}, {ID_TRANSCODE_STOP, "S&top"}}},
     {"&Help", {{ID_HELP_ABOUT, "&About Flowcrate..."}}}},
};
// These are Add, Clear and their two separators; OnInitMenuPopup keeps them and rebuilds
// everything after them.
constexpr int kFixedFavoriteItems = 4;

std::string format(const char* fmt, auto... args) {
  char buf[600];
  std::snprintf(buf, sizeof(buf), fmt, args...);
  return buf;
}

// join("/m", "a") and join("/m/", "a") both give "/m/a"; an empty folder gives the name alone.
std::string join(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return folder.back() == '/' ? folder + name : folder + "/" + name;
}

bool is_folder(const std::string& path) {
  std::error_code ec;
  return !path.empty() && std::filesystem::is_directory(path, ec);
}

}  // namespace

CFlowcrateDlg::CFlowcrateDlg(ITranscoder* transcoder, std::string first_folder, QWidget* parent)
    : Dialog(kMainDialog, parent), m_pTranscoder(transcoder), m_strCommandLine(std::move(first_folder)) {}

// Ends a running transcode so that the output file is closed before the dialog goes.
CFlowcrateDlg::~CFlowcrateDlg() { EndTranscode(); }

// context is the dialog pointer registered in OnInitDialog; a null context drops the chunk.
void CFlowcrateDlg::OnTranscodedData(std::uint8_t* data, std::uint32_t length, std::uint8_t* context) {
  if (auto* dlg = reinterpret_cast<CFlowcrateDlg*>(context)) dlg->m_Output.write(data, length);
}

void CFlowcrateDlg::OnInitDialog() {
  SystemMenuAppend(0, "");
  SystemMenuAppend(IDM_ABOUTBOX, "&About Flowcrate...");
  m_nTimer = 0;
  m_llDuration = 0;
  // -1 means no entry is loaded, which StartTranscode checks before starting.
  m_nLoaded = -1;
  m_nMode = 1;
  for (int id : {IDC_POSITION, IDC_DURATION, IDC_FILEDATE, IDC_FILESIZE, IDC_OUTPUTNAME, IDC_OUTPUTDIR})
    SetDlgItemText(id, "");
  SetDlgItemText(IDC_OUTPUTSIZE, format("Output Size: %d bytes", 0));
  EnableItem(IDC_START, false);
  EnableItem(IDC_STOP, false);
  // From here on the transcoder can deliver chunks to this dialog; the application clears the
  // callback after the dialog is destroyed.
  m_pTranscoder->SetCallback(static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&OnTranscodedData)),
                             reinterpret_cast<unsigned char*>(this));

  // The first folder is the command line, else My Videos, else the root folder.
  std::string first = m_strCommandLine;
  if (first.empty()) first = qbx::sys::special_folder(qbx::sys::SpecialFolder::MyVideos);
  if (first.empty()) first.push_back('/');  // GCC 12 at -O3 misreads `= "/"` as an overlapping copy
  (void)::chdir(first.c_str());
  m_strMediaDir = first;
  // Input and output start in the same folder; SetMediaDirectory stores the input folder because
  // the mode is source.
  m_strOutputDir = first;
  SetDlgItemText(IDC_OUTPUTDIR, first);
  EditLimitText(IDC_MEDIADIR, 260);
  SetDlgItemText(IDC_MEDIADIR, first);
  SetMediaDirectory(first);
  SliderSetRange(IDC_PROGRESS, 0, 100);
  SliderSetTicFreq(IDC_PROGRESS, 10);
}

void CFlowcrateDlg::OnSysCommand(int id) {
  // The low four bits of a system command id are masked off before comparing.
  if ((id & 0xFFF0) == IDM_ABOUTBOX) {
    ShowAbout();
    return;
  }
  Dialog::OnSysCommand(id);
}

void CFlowcrateDlg::ShowAbout() {
  CAboutDlg about(this);
  about.DoModal();
}

// True means the caller must abandon the path; the user has then been told why.
bool CFlowcrateDlg::RefusedPath(const std::string& path) {
  if (path.size() <= kMaxPath) return false;
  MessageBeep(0);
  MessageBox(this, format("The path is longer than %d bytes:\n%s", static_cast<int>(kMaxPath), path.c_str()),
             "Media error", MB_OK | MB_ICONEXCLAMATION);
  return true;
}

void CFlowcrateDlg::SetMediaDirectory(const std::string& folder) {
  if (RefusedPath(folder)) return;
  ListResetContent(IDC_FILELIST);
  for (int id : {IDC_FILESIZE, IDC_FILEDATE, IDC_DURATION, IDC_POSITION}) SetDlgItemText(id, "");
  SetWindowText("Transcoding JukeBox");
  // In source mode the folder becomes the input folder; in destination mode it becomes the output
  // folder and is shown in the output-folder line.
  if (m_nMode == 1) {
    m_strInputDir = folder;
  } else {
    m_strOutputDir = folder;
    SetDlgItemText(IDC_OUTPUTDIR, folder);
  }

  // A folder that cannot be entered lists nothing: its name is shown over empty lists.
  ListResetContent(IDC_DIRLIST);
  const bool entered = ::chdir(folder.c_str()) == 0;
  std::vector<std::string> files;
  if (entered) {
    // Only a folder that was entered updates m_strMediaDir, m_strShownDir and the favourite tick;
    // a failed one has still changed the input or output folder above.
    m_strMediaDir = folder;
    if (folder != "/") ListAddString(IDC_DIRLIST, "..");
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
      const std::string name = entry.path().filename().string();
      // Names starting with a dot are left out of both lists.
      if (name.empty() || name.front() == '.') continue;
      std::error_code type_ec;
      // An entry whose type cannot be read is listed nowhere.
      if (entry.is_directory(type_ec)) ListAddString(IDC_DIRLIST, name);
      else if (entry.is_regular_file(type_ec)) files.push_back(name);
    }
    m_strShownDir = folder;
    CheckDlgButton(IDC_FAVORITE, offline::is_favorite(folder));
  }

  SetDlgItemText(IDC_MEDIADIR, folder);
  int found = 0;
  // Patterns form the outer loop, so the list follows the order of kPatterns rather than the
  // directory's order.
  for (const char* pattern : kPatterns) {
    for (const std::string& name : files) {
      if (!qbx::base::wildcard_match(pattern, name)) continue;
      ListAddString(IDC_FILELIST, name);
      ++found;
    }
  }
  SetDlgItemText(IDC_FILESTEXT, format("Media files (%d found)", found));
  // Nothing in the new list is loaded yet; the posted message selects and loads its first entry
  // once the message loop handles it.
  m_nLoaded = -1;
  PostMessage(WM_APP_SELECT_FIRST, 0, 0);
}

void CFlowcrateDlg::OnSelchangeFiles() {
  const int sel = ListGetCurSel(IDC_FILELIST);
  // Reselecting the entry that is already transcoding leaves it running.
  if (sel >= 0 && sel == m_nLoaded && m_nState == kTranscoding) return;
  // With no selection everything stops and there is nothing to start.
  if (sel < 0) {
    StopTranscode();
    SetDlgItemText(IDC_POSITION, "");
    EnableItem(IDC_START, false);
    SetDlgItemText(IDC_OUTPUTNAME, "");
    return;
  }
  // Another entry: the running transcode ends before the transcoder loads it.
  EndTranscode();
  if (!LoadEntry(sel)) return;
  // With Transcode All on, a successful load starts at once; otherwise StopTranscode enables Start
  // and disables Stop.
  if (m_bTranscodeAll) StartTranscode();
  else StopTranscode();
}

bool CFlowcrateDlg::LoadEntry(int index) {
  // The output name is derived even when the transcoder later refuses the entry.
  const std::string name = ListGetText(IDC_FILELIST, index);
  const offline::OutputName out = offline::output_name(name);
  m_strOutputName = out.name;
  m_bAudio = out.audio;
  SetDlgItemText(IDC_OUTPUTNAME, m_strOutputName);

  // Files are read from the shown folder, the one last entered, not from the edit box text.
  const std::string path = join(m_strShownDir, name);
  // hr stays E_FAIL when the path is too long or the station file's head cannot be read, so both
  // cases end in the failure branch.
  HRESULT hr = E_FAIL;
  if (!RefusedPath(path)) {
    unsigned char abilities = 0;
    if (offline::is_station_file(name)) {
      // A station file that cannot be read (a FIFO put in its place included) is bad
      // input, as a corrupt one is.
      if (const auto head = qbx::base::read_regular_file_head(path, kStationHead)) {
        const qbx::com::Bstr text(offline::station_text(*head, path));
        hr = m_pTranscoder->CanTranscodeRadio(text.get(), &abilities);
        LONG entries = 0;
        if (hr == S_OK) m_pTranscoder->NumRadioPlaylistEntries(&entries);
      }
      // A station has no end: its duration is 0.
      m_llDuration = 0;
    } else {
      const qbx::com::Bstr file(path);
      hr = m_pTranscoder->CanTranscodeFile(file.get(), &abilities);
      if (hr == S_OK) {
        m_llDuration = 0;
        m_pTranscoder->GetDuration(&m_llDuration);
        m_pTranscoder->SetClock(m_bAudio ? 0 : 1);
      }
    }
  }
  if (hr != S_OK) {
    EnableItem(IDC_START, false);
    MessageBeep(0);
    m_nLoaded = -1;
    return false;
  }

  EnableItem(IDC_START, true);
  SetWindowText(format("Flowcrate - %s", name.c_str()));
  m_nLoaded = index;
  m_bReloadBeforeStart = false;
  // -1 differs from a real position, so the first timer tick writes the position text.
  m_llShownPosition = -1;
  ShowFileInfo(path);
  SetDlgItemText(IDC_DURATION, "<00:00.000>");
  // Example: a duration of 754,000,000 units is 75 seconds, shown as "Duration: 1 min 15 sec".
  const LONGLONG seconds = m_llDuration / kUnitsPerSecond;
  SetDlgItemText(IDC_DURATION,
                 format("Duration: %d min %2d sec", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60)));
  SliderSetPos(IDC_PROGRESS, 0);
  EnableItem(IDC_PROGRESS, false);
  return true;
}

void CFlowcrateDlg::ShowFileInfo(const std::string& path) {
  SetDlgItemText(IDC_FILEDATE, "");
  SetDlgItemText(IDC_FILESIZE, "");
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    qbx::base::debug_output(format("*** Failed(0x%x) to open file (to read size)!\r\n", errno));
    return;
  }
  struct stat st {};
  const int rc = ::fstat(fd, &st);
  // errno is saved before close, which could change it.
  const int err = errno;
  ::close(fd);
  if (rc != 0) {
    qbx::base::debug_output(format("*** Error(0x%x) reading file size!\r\n", err));
    return;
  }
  std::tm local{};
  const std::time_t written = st.st_mtime;
  if (::localtime_r(&written, &local))
    SetDlgItemText(IDC_FILEDATE, format("File date: %02d/%02d/%d", local.tm_mon + 1, local.tm_mday, local.tm_year + 1900));
  SetDlgItemText(IDC_FILESIZE, format("Size: %lld bytes", static_cast<long long>(st.st_size)));
}

void CFlowcrateDlg::StartTranscode() {
  // When a transcode is already running, only the buttons and the timer are reset.
  if (m_nState != kTranscoding) {
    if (m_nLoaded < 0) return;
    // An entry that has run since it was loaded is loaded again first; a failed reload leaves
    // everything stopped.
    if (m_bReloadBeforeStart && !LoadEntry(m_nLoaded)) return;
    m_Output.close();
    const std::string path = join(m_strOutputDir, m_strOutputName);
    if (RefusedPath(path)) return;
    const std::string error = m_Output.open(path);
    if (!error.empty()) {
      MessageBeep(0);
      MessageBox(this, format("Cannot create the output file %s:\n%s", path.c_str(), error.c_str()), "Media error",
                 MB_OK | MB_ICONEXCLAMATION);
      return;
    }
    // The flag is set before Start, so even a failed start makes the next start reload the entry.
    m_bReloadBeforeStart = true;
    if (m_pTranscoder->Start() != S_OK) {
      // A failed start stops the transcoder, discards the new output and leaves the state idle.
      m_pTranscoder->Stop();
      m_Output.discard();
      MessageBeep(0);
      return;
    }
    m_nState = kTranscoding;
  }
  EnableItem(IDC_START, false);
  EnableItem(IDC_STOP, true);
  // Killing the old timer first keeps a single progress timer running.
  if (m_nTimer) KillTimer(m_nTimer);
  m_nTimer = SetTimer(kProgressTimer, kProgressPeriodMs);
}

void CFlowcrateDlg::EndTranscode() {
  if (m_nState != kTranscoding) return;
  m_pTranscoder->Stop();
  // After Stop no chunk arrives any more.
  m_Output.close();
  m_nState = kIdle;
}

void CFlowcrateDlg::StopTranscode() {
  if (m_nTimer) KillTimer(m_nTimer);
  m_nTimer = 0;
  EndTranscode();
  EnableItem(IDC_START, true);
  EnableItem(IDC_STOP, false);
  // Clearing Transcode All keeps a chain of files from continuing.
  m_bTranscodeAll = false;
}

void CFlowcrateDlg::OnTimer(UINT_PTR id) {
  if (id != kProgressTimer) return;
  LONGLONG position = 0;
  m_pTranscoder->GetPosition(&position);
  // Example: position 377,000,000 of a duration of 754,000,000 puts the slider at 50; a zero
  // duration keeps it at 0 instead of dividing by it.
  SliderSetPos(IDC_PROGRESS, m_llDuration > 0 ? static_cast<int>(position * 100 / m_llDuration) : 0);
  // The position text is rewritten only when the position has moved.
  if (position != m_llShownPosition) {
    const LONGLONG seconds = position / kUnitsPerSecond;
    SetDlgItemText(IDC_POSITION,
                   format("Position: %02dm:%02ds", static_cast<int>(seconds / 60), static_cast<int>(seconds % 60)));
    m_llShownPosition = position;
  }
  // A station (duration 0) has no end: it runs until Stop.
  if (m_nState == kTranscoding && m_llDuration > 0 && position >= m_llDuration) {
    // The checkbox is read when the file ends, so unticking it during a file stops the chain after
    // that file.
    m_bTranscodeAll = IsDlgButtonChecked(IDC_TRANSCODEALL);
    // The message is posted, so the move to the next file runs after this handler returns.
    PostMessage(WM_APP_NEXT_FILE, 0, 0);
  }
  SetDlgItemText(IDC_OUTPUTSIZE, format("Output Size: %lld bytes", static_cast<long long>(m_Output.bytes())));
}

void CFlowcrateDlg::MoveToFile(bool next) {
  // The running transcode is ended before the selection moves.
  EndTranscode();
  const int count = ListGetCount(IDC_FILELIST);
  if (count == 0) return;
  int sel = ListGetCurSel(IDC_FILELIST);
  if (next) {
    // Example: with 3 entries, next from 2 wraps to 0 and ends Transcode All, so a chain stops
    // after the last file; previous from 0, or from no selection, goes to 2.
    if (sel == count - 1) m_bTranscodeAll = false;
    sel = (sel + 1) % count;
  } else {
    sel = sel <= 0 ? count - 1 : sel - 1;
  }
  ListSetCurSel(IDC_FILELIST, sel);
  OnSelchangeFiles();
  SetFocusItem(IDC_STOP);
  // If OnSelchangeFiles already started the entry, this only resets the buttons and the timer;
  // after a failed load m_nLoaded is -1 and it returns at once.
  if (m_bTranscodeAll) StartTranscode();
}

void CFlowcrateDlg::OnDblclkFolders() {
  StopTranscode();
  EnableItem(IDC_START, false);
  const int sel = ListGetCurSel(IDC_DIRLIST);
  if (sel < 0) return;
  std::string target = join(m_strShownDir, ListGetText(IDC_DIRLIST, sel));
  // Entering the target and reading back the working folder turns "/m/a/.." into "/m"; if the
  // target cannot be entered, the joined path goes on unchanged and is shown over empty lists.
  if (::chdir(target.c_str()) == 0) {
    std::error_code ec;
    const auto cwd = std::filesystem::current_path(ec);
    if (!ec) target = cwd.string();
  }
  SetMediaDirectory(target);
}

void CFlowcrateDlg::OnSetMediaDirectory() {
  StopTranscode();
  EnableItem(IDC_START, false);
  CFolderPicker picker(this);
  picker.m_strCaption = m_nMode == 1 ? "Select Source Directory" : "Select Destination Directory";
  // The picker opens at the edit box text; cancelling it keeps whatever the user typed there.
  picker.m_strInitial = GetDlgItemText(IDC_MEDIADIR);
  if (picker.DoModal()) SetDlgItemText(IDC_MEDIADIR, picker.GetPath());
  std::string folder = GetDlgItemText(IDC_MEDIADIR);
  // is_folder also rejects an empty text, so back() below always has a character.
  if (!is_folder(folder)) {
    MessageBox(this, "Please enter a valid directory name.", "Media error", MB_OK);
    return;
  }
  // A slash is appended: "/m" becomes "/m/".
  if (folder.back() != '/') folder += '/';
  (void)::chdir(folder.c_str());
  SetMediaDirectory(folder);
}

void CFlowcrateDlg::OnChangeMode() {
  // Switching the mode shows the other folder, which SetMediaDirectory then stores under the new
  // mode.
  if (m_nMode == 1) {
    m_nMode = 0;
    SetDlgItemText(IDC_CHANGEMODE, "Change to Source");
    SetDlgItemText(IDC_SELECTDIRTEXT, "Select a Media Output Directory");
    SetDlgItemText(IDC_FILESTEXT, "Output Media Files");
    SetMediaDirectory(m_strOutputDir);
  } else {
    m_nMode = 1;
    SetDlgItemText(IDC_CHANGEMODE, "Change to Destination");
    SetDlgItemText(IDC_SELECTDIRTEXT, "Select a Media Input Directory");
    SetDlgItemText(IDC_FILESTEXT, "Input Media Files");
    SetMediaDirectory(m_strInputDir);
  }
}

void CFlowcrateDlg::ShowSpecialFolder(int id) {
  using qbx::sys::SpecialFolder;
  StopTranscode();
  std::string folder;
  switch (id) {
    case ID_FOLDERS_MYDESKTOP: folder = qbx::sys::special_folder(SpecialFolder::Desktop); break;
    case ID_FOLDERS_MYDOCUMENTS: folder = qbx::sys::special_folder(SpecialFolder::Personal); break;
    case ID_FOLDERS_MYVIDEOS: folder = qbx::sys::special_folder(SpecialFolder::MyVideos); break;
    case ID_FOLDERS_MYMUSIC: folder = qbx::sys::special_folder(SpecialFolder::MyMusic); break;
    // My Radio is a folder inside My Documents.
    case ID_FOLDERS_MYRADIO: folder = qbx::sys::special_folder(SpecialFolder::Personal) + "/My Radio"; break;
    // Local Disk and any other id show the root folder.
    default: folder = "/"; break;  // the local disk
  }
  (void)::chdir(folder.c_str());
  SetMediaDirectory(folder);
}

bool CFlowcrateDlg::ModifyFavorite(bool add) {
  // Acts on the last folder entered, not on the edit box text; before any folder was entered it
  // does nothing and shows no message.
  const std::string& folder = m_strShownDir;
  if (folder.empty()) return false;
  const offline::FavoriteResult r = add ? offline::add_favorite(folder) : offline::delete_favorite(folder);
  if (r == offline::FavoriteResult::KeyFailed) {
    MessageBox(this, "There was an error modifying this folder in your favorites list.", "Modify Favorite",
               MB_OK | MB_ICONEXCLAMATION);
  } else if (r == offline::FavoriteResult::WriteFailed) {
    // Deleting a folder that is not a favourite ends up here.
    if (add) MessageBox(this, "Failed to add favorite!", "Add Favorite", MB_OK);
    else MessageBox(this, "Failed to delete favorite!", "Delete Favorite", MB_OK);
  }
  return r == offline::FavoriteResult::Ok;
}

void CFlowcrateDlg::OnClearFavorites() {
  if (MessageBox(this, "Are you sure that you want to delete all favorites?", "Clear Favorites",
                 MB_YESNO | MB_ICONQUESTION) != IDYES)
    return;
  // The tick is cleared only when the whole key was deleted.
  if (offline::clear_favorites()) CheckDlgButton(IDC_FAVORITE, false);
  else MessageBox(this, "There was an error deleting your favorites.", "Clear Favorites", MB_OK | MB_ICONEXCLAMATION);
}

void CFlowcrateDlg::OnInitMenuPopup(int index) {
  if (index != kFavoritesMenu) return;
  while (MenuItemCount(index) > kFixedFavoriteItems) MenuDeleteAt(index, kFixedFavoriteItems);
  m_Favorites = offline::list_favorites();
  // Item i gets the id ID_FAVORITES_FIRST + i, and m_Favorites keeps the paths so that OnCommand
  // can map the id back to a folder.
  for (std::size_t i = 0; i < m_Favorites.size(); ++i)
    MenuAppend(index, ID_FAVORITES_FIRST + static_cast<int>(i), offline::favorite_label(m_Favorites[i]));
}

void CFlowcrateDlg::OnCommand(int id) {
  switch (id) {
    case IDC_START:
    case ID_TRANSCODE_START: StartTranscode(); return;
    case IDC_STOP:
    case ID_TRANSCODE_STOP: StopTranscode(); return;
    case IDC_SETMEDIADIR: OnSetMediaDirectory(); return;
    case IDC_CHANGEMODE: OnChangeMode(); return;
    case IDC_FAVORITE: {
      const bool add = IsDlgButtonChecked(IDC_FAVORITE);
      // A change that failed leaves the tick as the registry has it.
      if (!ModifyFavorite(add)) CheckDlgButton(IDC_FAVORITE, offline::is_favorite(m_strShownDir));
      return;
    }
    case ID_FAVORITES_ADD:
      if (ModifyFavorite(true)) CheckDlgButton(IDC_FAVORITE, true);
      return;
    case ID_FAVORITES_CLEAR: OnClearFavorites(); return;
    case ID_FOLDERS_MYDESKTOP:
    case ID_FOLDERS_MYDOCUMENTS:
    case ID_FOLDERS_MYVIDEOS:
    case ID_FOLDERS_MYMUSIC:
    case ID_FOLDERS_MYRADIO:
    case ID_FOLDERS_LOCALDISK: ShowSpecialFolder(id); return;
    case ID_HELP_ABOUT: ShowAbout(); return;
    case ID_FILE_EXIT: OnCancel(); return;
    default: break;
  }
  // An id beyond the current list is ignored, though the transcode is still stopped.
  if (id >= ID_FAVORITES_FIRST && id <= ID_FAVORITES_LAST) {
    const auto i = static_cast<std::size_t>(id - ID_FAVORITES_FIRST);
    StopTranscode();
    if (i < m_Favorites.size()) SetMediaDirectory(m_Favorites[i]);
  }
}

void CFlowcrateDlg::OnNotify(int id, qbx::ui::Notify code, int delta) {
  // A positive delta moves to the next file; zero or a negative delta moves to the previous one.
  if (id == IDC_FILELIST && code == qbx::ui::Notify::SelChange) OnSelchangeFiles();
  else if (id == IDC_DIRLIST && code == qbx::ui::Notify::DblClk) OnDblclkFolders();
  else if (id == IDC_UPDOWN && code == qbx::ui::Notify::DeltaPos) MoveToFile(delta > 0);
}

void CFlowcrateDlg::OnMessage(UINT msg, WPARAM, LPARAM) {
  switch (msg) {
    case WM_APP_SELECT_FIRST:
      ListSetCurSel(IDC_FILELIST, 0);
      OnSelchangeFiles();
      break;
    case WM_APP_START: StartTranscode(); break;
    case WM_APP_NEXT_FILE: MoveToFile(true); break;
    case WM_APP_PREV_FILE: MoveToFile(false); break;
    default: break;
  }
}

void CFlowcrateDlg::OnCancel() {
  // File > Exit also ends here: the timer and any transcode end before the dialog closes.
  if (m_nTimer) KillTimer(m_nTimer);
  m_nTimer = 0;
  EndTranscode();
  EndDialog(IDCANCEL);
}
