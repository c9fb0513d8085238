/*
 * A dialog that searches drives for folders of one media kind and edits that kind's favourites
 * list, saved as an XML file under the shared data root. A search runs in search_ and reports back
 * through OnMessage; each result is decoded into a row and acknowledged with ResultDone. The
 * favourites view keeps each folder path as row text and its protection number as user data.
 * modified_ tracks unsaved edits, and AskAndSave offers to save them before the kind changes or
 * the dialog closes. SaveFavourites holds a named mutex while writing and, for music, rebuilds the
 * MusiDB tree. It pumps events while it works, so saving_ makes the editing handlers return early
 * until it ends.
 */
#include "tools/search/qbx_search_dlg.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <QComboBox>
#include <QCoreApplication>
#include <QCursor>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QProcess>
#include <QTreeWidget>

#include "common/favorites/favorites.h"
#include "common/language/locale_language.h"
#include "common/musiclib/media_tree.h"
#include "common/musiclib/xml_map.h"
#include "common/shared_names.h"
#include "common/xml/xml.h"
#include "platform/base/ci_path.h"
#include "platform/base/paths.h"
#include "platform/sys/folders.h"
#include "platform/sys/named_mutex.h"
#include "platform/sys/unique_fd.h"
#include "platform/ui/folder_browser.h"
#include "platform/ui/message_box.h"
#include "tools/search/path_status.h"
#include "tools/search/protect_folder_dlg.h"
#include "tools/search/resource.h"
#include "tools/search/search_dictionary.h"

using qbx::search::Dictionary;
namespace fs = std::filesystem;

namespace {

// The root field's text that means every drive; OnSearch turns it into an empty root.
constexpr char kMyComputer[] = "My Computer";
constexpr char kProtect[] = "Protect Folder";
constexpr char kUnprotect[] = "Remove Protection";
constexpr char kDictionaryName[] = "QbxSearchDictionary.xml";

// Kind index of the drop-down list: 0 music, 1 videos, 2 pictures, 3 radio.
constexpr const char* kFavouritesFiles[] = {qbx::names::kMusicFavoritesFile, qbx::names::kVideoFavoritesFile,
                                            qbx::names::kPictureFavoritesFile, qbx::names::kRadioFavoritesFile};
// Dictionary ids of the favourites heading, indexed by the same kind number as the drop-down list.
constexpr const char* kHeadingIds[] = {"STR_0029", "STR_0030", "STR_0032", "STR_0031"};
// Names for the drop-down list, used when no dictionary language could be selected.
constexpr const char* kBuiltInKinds[] = {"Music", "Videos", "Pictures", "Radio Stations"};

qbx::ui::DialogTemplate search_template() {
  using qbx::ui::Control;
  return {IDD_QBXSEARCH_DIALOG, "Search Folders", 414, 217,
          {
              {IDC_KIND_LABEL, Control::Text, "Media Type:", 7, 9, 44, 8},
              {IDC_MEDIA_KIND, Control::DropDown, "", 54, 7, 90, 60},
              {IDC_REMOVABLE, Control::CheckBox, "Include Removable Media", 150, 7, 110, 12},
              {IDC_ROOT_LABEL, Control::Text, "Search In:", 7, 25, 44, 8},
              {IDC_ROOT, Control::Edit, "My Computer", 54, 23, 120, 13},
              {IDC_BROWSE, Control::PushButton, "...", 177, 23, 18, 13},
              {IDC_RESULTS_LABEL, Control::Text, "Search Results:", 7, 41, 80, 8},
              {IDC_RESULTS, Control::ListView, "List1", 7, 51, 188, 125},
              {IDC_ADD, Control::PushButton, "Add ->", 199, 80, 42, 14},
              {IDC_REMOVE, Control::PushButton, "<- Remove", 199, 98, 42, 14},
              {IDC_FAVOURITES_HEADING, Control::Text, "", 245, 41, 162, 8},
              {IDC_FAVOURITES, Control::ListView, "List1", 245, 51, 162, 125},
              {IDC_SEARCH, Control::PushButton, "Search", 7, 180, 50, 14},
              {IDC_STOP, Control::PushButton, "Stop", 61, 180, 50, 14},
              {IDC_STATUS, Control::Text, "Static", 7, 200, 230, 10},
              {IDC_SAVE, Control::PushButton, "Save", 299, 180, 50, 14},
              {IDC_PROTECT, Control::PushButton, kProtect, 245, 180, 50, 14},
              {IDC_CLOSE, Control::PushButton, "Close", 357, 180, 50, 14},
              {IDC_HIDDEN_TEXT, Control::Text, "", 245, 200, 60, 10},
              {IDC_RELOAD_MUSIDB, Control::PushButton, "Reload MusiDB", 299, 198, 50, 14},
              {IDC_DUMP_ID3, Control::PushButton, "Dump id3", 357, 198, 50, 14},
          },
          {}};
}

// Only "%s" is replaced: the message is data, never a format.
std::string with_path(const std::string& message, const std::string& path) {
  // For example, "%s exists" with "/music" gives "/music exists". A "%" not followed by "s",
  // including one at the very end, is copied unchanged.
  std::string out;
  for (std::size_t i = 0; i < message.size(); ++i) {
    if (message.compare(i, 2, "%s") == 0) {
      out += path;
      ++i;
    } else {
      out += message[i];
    }
  }
  return out;
}

std::string upper(std::string s) {
  for (char& c : s) {
    // Only ASCII letters change; every other byte, including UTF-8, passes through as it is.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Why a favourites file did not load, for the status line: a file that is there but may
// not be read says so. "" for one not made yet, whatever folders are missing on the way:
// no favourites of that kind so far (the radio list until its first save, every list of
// a data root no server has used yet), nothing to tell.
std::string load_reason(const std::string& path) {
  // O_NONBLOCK keeps the open from waiting when the path names a FIFO.
  qbx::sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0) {
    const int error = errno;
    // A missing file, or a missing folder on the way to it, both give ENOENT and so report
    // nothing.
    if (error == ENOENT) return {};
    return std::strerror(error);
  }
  // This is only called after Load has failed, so a file that opens as a regular file must have
  // content that did not parse.
  if (S_ISDIR(st.st_mode)) return std::strerror(EISDIR);
  return "not a favourites document";
}

}  // namespace

// Lets the dialog repaint and take input during a long save; any handler re-entered this way sees
// saving_ set.
void PumpWaitingMessages() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

CQbxSearchDlg::CQbxSearchDlg(QWidget* parent) : Dialog(search_template(), parent) {
  // These start hidden. A double click in the top-left corner shows Reload MusiDB and Dump id3.
  for (int id : {IDC_PROTECT, IDC_HIDDEN_TEXT, IDC_RELOAD_MUSIDB, IDC_DUMP_ID3}) GetDlgItem(id)->hide();
  // A status naming a long path wraps to a second line: the status gets room for two lines
  // of its font, moved up as far as it needs to stay inside the dialog.
  QWidget* status = GetDlgItem(IDC_STATUS);
  QRect r = status->geometry();
  // For example, a 10-pixel status with 15-pixel line spacing grows to 30 pixels. If its bottom
  // then passes the body's height, it is moved up to end on the last row.
  const int two_lines = 2 * status->fontMetrics().lineSpacing();
  if (r.height() < two_lines) {
    r.setHeight(two_lines);
    if (r.bottom() >= body()->height()) r.moveBottom(body()->height() - 1);
    status->setGeometry(r);
  }
}

// Stops any running search when the dialog is destroyed.
CQbxSearchDlg::~CQbxSearchDlg() { search_.StopSearch(); }

QTreeWidget* CQbxSearchDlg::View(int id) const { return qobject_cast<QTreeWidget*>(GetDlgItem(id)); }

std::string CQbxSearchDlg::Text(const char* id) const {
  const char* t = Dictionary().LookupDictionaryString(id);
  // An id missing from the dictionary reads as empty text.
  return t ? t : "";
}

void CQbxSearchDlg::SetStatus(const std::string& text) {
  SetDlgItemText(IDC_STATUS, text);
  // The plain form clears any tooltip left behind by the path form.
  GetDlgItem(IDC_STATUS)->setToolTip({});
}

void CQbxSearchDlg::SetStatus(const std::string& path, const std::string& reason) {
  auto* status = qobject_cast<QLabel*>(GetDlgItem(IDC_STATUS));
  const QString whole = QString::fromStdString(path + ": " + reason);
  // The shown text may be cut in its middle. Comparing it with the full text decides whether a
  // tooltip is needed.
  const QString shown = qbx::search::FitPathStatus(*status, path, reason);
  status->setText(shown);
  status->setToolTip(shown == whole ? QString() : whole);  // the whole path under the cursor
}

std::string CQbxSearchDlg::FavouritesPath(int kind) const {
  // Callers keep kind within 0 to 3, the size of kFavouritesFiles.
  return shared_ + "/Temp/" + kFavouritesFiles[kind];
}

void CQbxSearchDlg::OnInitDialog() {
  std::error_code ec;
  // Given the error_code, a failure yields an empty path instead of throwing.
  const std::string current = fs::current_path(ec).string();

  const std::string root = qbx::sys::data_root_folder();
  // With no data root, the defaults sit under the current folder.
  shared_ = root.empty() ? current + "/Users/Default" : qbx::base::resolve_ci(root, "Users/Default");

  for (int id : {IDC_RESULTS, IDC_FAVOURITES}) {
    View(id)->setMouseTracking(true);  // info tips: the full folder under the cursor
  }

  // The current folder first, then the program's own.
  auto& dict = Dictionary();
  // LoadDictionary reports success as 1.
  bool loaded = dict.LoadDictionary(current + "/" + kDictionaryName) == 1;
  if (!loaded) {
    if (auto exe = qbx::base::program_path()) {
      if (auto folder = qbx::base::folder_of(*exe)) loaded = dict.LoadDictionary(*folder + kDictionaryName) == 1;
    }
  }
  const std::string language = upper(qbx::common::UserLocaleLanguage());
  // The user's locale language in capitals is tried first, then ENGLISH. With no dictionary, or
  // with neither language found, the built-in English texts below are used.
  const bool selected = loaded && ((!language.empty() && dict.SelectDictionaryLanguage(language)) ||
                                   dict.SelectDictionaryLanguage("ENGLISH"));
  auto* kinds = qobject_cast<QComboBox*>(GetDlgItem(IDC_MEDIA_KIND));
  QTreeWidget* results = View(IDC_RESULTS);
  QTreeWidget* favourites = View(IDC_FAVOURITES);
  results->setColumnCount(2);
  favourites->setColumnCount(1);
  if (selected) {
    SetWindowText(Text("STR_0001"));
    SetDlgItemText(IDC_KIND_LABEL, Text("STR_0002"));
    SetDlgItemText(IDC_REMOVABLE, Text("STR_0007"));
    SetDlgItemText(IDC_ROOT_LABEL, Text("STR_0008"));
    SetDlgItemText(IDC_RESULTS_LABEL, Text("STR_0009"));
    SetDlgItemText(IDC_SEARCH, Text("STR_0022"));
    SetDlgItemText(IDC_STOP, Text("STR_0023"));
    SetDlgItemText(IDC_SAVE, Text("STR_0024"));
    SetDlgItemText(IDC_CLOSE, Text("STR_0025"));
    SetDlgItemText(IDC_ADD, Text("STR_0033"));
    SetDlgItemText(IDC_REMOVE, Text("STR_0034"));
    SetStatus(Text("STR_0028"));
    results->setHeaderLabels({QString::fromStdString(Text("STR_0026")), QString::fromStdString(Text("STR_0027"))});
    favourites->setHeaderLabels({QString::fromStdString(Text("STR_0026"))});
    // Added in kind order 0 to 3, so the combo index is the kind number used throughout.
    for (const char* id : {"STR_0003", "STR_0004", "STR_0005", "STR_0006"}) kinds->addItem(QString::fromStdString(Text(id)));
  } else {
    results->setHeaderLabels({"Folders", "Files"});
    favourites->setHeaderLabels({"Folders"});
    SetStatus("Idle");
    for (const char* k : kBuiltInKinds) kinds->addItem(k);
  }
  // Only the folder column's width is overridden by the stretch set just below; the other widths
  // stay fixed.
  results->setColumnWidth(0, 400);
  results->setColumnWidth(1, 62);
  favourites->setColumnWidth(0, 462);
  // The folder widths are wider than the lists the dialog has room for: the folder column
  // takes what the others leave, so every column stays in sight (the whole folder is the
  // row's tip).
  for (QTreeWidget* view : {results, favourites}) {
    view->header()->setStretchLastSection(false);
    view->header()->setSectionResizeMode(QHeaderView::Fixed);
    view->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  }

  SetDlgItemText(IDC_ROOT, kMyComputer);
  CheckDlgButton(IDC_REMOVABLE, false);

  for (int kind : {qbx::common::kMediaMusic, qbx::common::kMediaVideos, qbx::common::kMediaPictures}) {
    qbx::common::CheckXMLFavorites(kind, shared_);
  }
  LoadFavourites(0);
  // kind_ is set after LoadFavourites, which takes the kind as an argument and does not read
  // kind_.
  kind_ = 0;
  SetDlgItemText(IDC_HIDDEN_TEXT, "");
}

void CQbxSearchDlg::SetHeading(int kind) { SetDlgItemText(IDC_FAVOURITES_HEADING, Text(kHeadingIds[kind])); }

// Replaces the view with the saved list of the given kind and drops the selection index. If the
// file cannot be loaded, the list stays empty and the status line names the file and the reason.
void CQbxSearchDlg::LoadFavourites(int kind) {
  QTreeWidget* view = View(IDC_FAVOURITES);
  view->clear();
  selected_ = -1;
  qobject_cast<QComboBox*>(GetDlgItem(IDC_MEDIA_KIND))->setCurrentIndex(kind);
  SetHeading(kind);
  qbx::common::CXML list;
  const std::string path = FavouritesPath(kind);
  if (list.Load(path) == 1) {
    for (const qbx::common::CXMLItem& item : list.items) {
      auto* row = new QTreeWidgetItem(view, {QString::fromStdString(item.PATH)});
      // A negative protection value in the file is kept as 0, which means unprotected.
      row->setData(0, Qt::UserRole, static_cast<unsigned>(item.PROTECTED < 0 ? 0 : item.PROTECTED));
      row->setToolTip(0, QString::fromStdString(item.PATH));
    }
  } else if (const std::string why = load_reason(path); !why.empty()) {
    SetStatus(path, why);
  }
  // Cleared whether or not the load worked: an empty list after a failed load is not treated as an
  // edit.
  modified_ = false;
}

// A copy of the rows as they are now; later changes to the view do not touch it.
std::vector<CQbxSearchDlg::Favourite> CQbxSearchDlg::Favourites() const {
  std::vector<Favourite> rows;
  QTreeWidget* view = View(IDC_FAVOURITES);
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    QTreeWidgetItem* row = view->topLevelItem(i);
    rows.push_back({row->text(0).toStdString(), row->data(0, Qt::UserRole).toUInt()});
  }
  return rows;
}

std::vector<std::pair<std::string, std::string>> CQbxSearchDlg::Results() const {
  std::vector<std::pair<std::string, std::string>> rows;
  QTreeWidget* view = View(IDC_RESULTS);
  for (int i = 0; i < view->topLevelItemCount(); ++i) {
    rows.emplace_back(view->topLevelItem(i)->text(0).toStdString(), view->topLevelItem(i)->text(1).toStdString());
  }
  return rows;
}

// Row numbers out of range are skipped, because topLevelItem returns null for them.
void CQbxSearchDlg::SelectRows(int id, const std::vector<int>& rows) {
  QTreeWidget* view = View(id);
  view->clearSelection();
  for (int r : rows) {
    if (QTreeWidgetItem* item = view->topLevelItem(r)) item->setSelected(true);
  }
}

bool CQbxSearchDlg::AskAndSave() {
  // True means the caller may go on: there was nothing to save, the user said no, or the save
  // worked. False is returned only when the save failed.
  if (!modified_) return true;
  // The question is the heading text followed by the MSG_0001 text.
  const std::string question = GetDlgItemText(IDC_FAVOURITES_HEADING) + Text("MSG_0001");
  if (MessageBox(this, question, GetWindowText(), MB_YESNO | MB_ICONQUESTION) != IDYES) return true;
  return SaveFavourites() == 1;
}

void CQbxSearchDlg::OnKindChange() {
  auto* kinds = qobject_cast<QComboBox*>(GetDlgItem(IDC_MEDIA_KIND));
  const int wanted = kinds->currentIndex();
  // Nothing changes while a save runs, nor when the list could not be saved.
  if (saving_ || wanted < 0 || wanted > 3 || !AskAndSave()) {
    // Puts the combo back on the kind whose list is still shown.
    kinds->setCurrentIndex(kind_);
    return;
  }
  LoadFavourites(wanted);
  kind_ = wanted;
  // The reloaded list has no favourite selected, so Protect is turned off.
  EnableItem(IDC_PROTECT, false);
}

void CQbxSearchDlg::OnCancel() {
  // Closing is refused during a save, or when the save offered by AskAndSave failed.
  if (saving_ || !AskAndSave()) return;
  search_.StopSearch();
  modified_ = false;
  EndDialog(IDCANCEL);
}

void CQbxSearchDlg::OnCommand(int id) {
  switch (id) {
    case IDC_SEARCH: OnSearch(); break;
    case IDC_STOP:
      search_.StopSearch();
      SetStatus(Text("STR_0014"));
      break;
    case IDC_BROWSE: OnBrowse(); break;
    case IDC_ADD: OnAdd(); break;
    case IDC_REMOVE: OnRemove(); break;
    case IDC_PROTECT: OnProtect(); break;
    case IDC_SAVE: SaveFavourites(); break;
    case IDC_CLOSE: OnCancel(); break;
    // Rebuilds MusiDB from the saved music favourites file, not from the rows on screen, and only
    // when no save is running.
    case IDC_RELOAD_MUSIDB: {
      if (saving_) break;
      qbx::common::ProcessXmlMap().Clear();
      qbx::common::MediaTree tree;
      std::error_code ec;
      fs::create_directories(shared_ + "/Temp/MusiDB", ec);
      if (tree.Rebuild(shared_ + "/Temp/MusiDB", FavouritesPath(0)) != 1) {
        MessageBox(this, "Musi DB Load Failed !!", GetWindowText(), MB_OK);
      }
      break;
    }
    default: break;
  }
}

void CQbxSearchDlg::OnNotify(int id, qbx::ui::Notify code, int /*delta*/) {
  using qbx::ui::Notify;
  if (id == IDC_MEDIA_KIND && code == Notify::SelChange) OnKindChange();
  else if (id == IDC_RESULTS && code == Notify::DblClk && !saving_) {
    if (QTreeWidgetItem* row = View(IDC_RESULTS)->currentItem()) AddFavourite(row->text(0).toStdString(), 0);
  } else if (id == IDC_RESULTS && code == Notify::RClick) OnResultsMenu();
  else if (id == IDC_FAVOURITES && code == Notify::RClick) OnFavouritesMenu();
  else if (id == IDC_FAVOURITES && code == Notify::Click) OnFavouriteClick();
}

void CQbxSearchDlg::OnMessage(UINT msg, WPARAM wparam, LPARAM /*lparam*/) {
  if (msg == kSearchFinished) {
    if (!search_.IsCurrentEnd(wparam)) return;  // a stopped or earlier search
    search_.StopSearch();
    SetStatus(Text("STR_0015"));
  } else if (msg == kSearchResult && wparam == qbx::search::record::kDataId) {
    auto bytes = search_.TakeResult();
    if (!bytes) return;  // the search stopped before the row could be added
    qbx::search::SearchResult r;
    if (qbx::search::DecodeRecord(*bytes, r)) {
      auto* row = new QTreeWidgetItem(View(IDC_RESULTS), {QString::fromStdString(r.folder), QString::number(r.count)});
      row->setToolTip(0, QString::fromStdString(r.folder));
    }
    // Every result that was taken is acknowledged, even one that failed to decode.
    search_.ResultDone();
  }
}

void CQbxSearchDlg::OnSearch() {
  View(IDC_RESULTS)->clear();
  const int kind = qobject_cast<QComboBox*>(GetDlgItem(IDC_MEDIA_KIND))->currentIndex();
  std::string root = GetDlgItemText(IDC_ROOT);
  // An empty root means every drive.
  if (root == kMyComputer) root.clear();
  // With the box unchecked, only fixed drives are searched.
  const bool fixed_only = !IsDlgButtonChecked(IDC_REMOVABLE);
  // The flags follow StartSearch's parameter order, not the kind number: videos (1), pictures (2),
  // music (0), radio (3).
  if (!search_.StartSearch(this, root, kind == 1, kind == 2, kind == 0, kind == 3, fixed_only)) {
    MessageBox(this, Text("MSG_0004"), GetWindowText(), MB_OK);
    SetStatus(Text("STR_0014"));
  } else {
    SetStatus(Text("STR_0013"));
  }
}

void CQbxSearchDlg::OnBrowse() {
  qbx::ui::FolderBrowse options;
  options.caption = Text("STR_0021");
  auto folder = qbx::ui::browse_for_folder(this, options);
  // A cancelled chooser puts "My Computer" back in the field.
  SetDlgItemText(IDC_ROOT, folder ? *folder : kMyComputer);
}

int CQbxSearchDlg::AddFavourite(const std::string& given, unsigned protection) {
  std::string path = given;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Only an empty argument reaches this point, since trimming always keeps at least one character.
  if (path.empty()) {
    MessageBox(this, with_path(Text("MSG_0005"), path), GetWindowText(), MB_OK);
    return 0;
  }
  // Paths are compared as exact text after trimming, so "/a/" matches "/a", but paths that differ
  // in letter case do not match.
  for (const Favourite& f : Favourites()) {
    if (f.path == path) {
      MessageBox(this, with_path(Text("MSG_0002"), path), GetWindowText(), MB_OK);
      return 0;
    }
  }
  auto* row = new QTreeWidgetItem(View(IDC_FAVOURITES), {QString::fromStdString(path)});
  row->setData(0, Qt::UserRole, protection);
  row->setToolTip(0, QString::fromStdString(path));
  modified_ = true;
  return 1;
}

void CQbxSearchDlg::OnAdd() {
  if (saving_) return;
  QTreeWidget* results = View(IDC_RESULTS);
  for (int i = 0; i < results->topLevelItemCount(); ++i) {
    if (results->topLevelItem(i)->isSelected()) AddFavourite(results->topLevelItem(i)->text(0).toStdString(), 0);
  }
}

void CQbxSearchDlg::OnRemove() {
  if (saving_) return;
  QTreeWidget* view = View(IDC_FAVOURITES);
  // Going backwards means removing a row does not shift the rows still to be visited.
  for (int i = view->topLevelItemCount() - 1; i >= 0; --i) {
    if (view->topLevelItem(i)->isSelected()) {
      delete view->takeTopLevelItem(i);
      modified_ = true;
    }
  }
  // Row positions may have moved, so the selection index is dropped and Protect is turned off.
  selected_ = -1;
  EnableItem(IDC_PROTECT, false);
}

void CQbxSearchDlg::OnFavouriteClick() {
  QTreeWidget* view = View(IDC_FAVOURITES);
  QTreeWidgetItem* row = view->currentItem();
  // Only a current row that is also selected counts as chosen.
  selected_ = row && row->isSelected() ? view->indexOfTopLevelItem(row) : -1;
  if (selected_ < 0) {
    EnableItem(IDC_PROTECT, false);
    return;
  }
  // The button label follows the row's protection: non-zero offers removal.
  SetDlgItemText(IDC_PROTECT, row->data(0, Qt::UserRole).toUInt() != 0 ? kUnprotect : kProtect);
  EnableItem(IDC_PROTECT, true);
}

void CQbxSearchDlg::OnProtect() {
  if (saving_) return;
  // With selected_ at -1 the row is null and nothing happens.
  QTreeWidgetItem* row = View(IDC_FAVOURITES)->topLevelItem(selected_);
  if (!row) return;
  // A protected row loses its protection at once, with no question asked; an unprotected row asks
  // for a number.
  if (row->data(0, Qt::UserRole).toUInt() != 0) {
    row->setData(0, Qt::UserRole, 0u);
    SetDlgItemText(IDC_PROTECT, kProtect);
    modified_ = true;
    return;
  }
  CProtectFolderDlg ask(this);
  // value() is still 0 when OK never stored a number.
  if (ask.DoModal() != IDOK || ask.value() == 0) return;
  row->setData(0, Qt::UserRole, ask.value());
  SetDlgItemText(IDC_PROTECT, kUnprotect);
  modified_ = true;
}

// Returns the index of the chosen text, or -1 when the menu is dismissed.
int CQbxSearchDlg::TrackPopupMenu(const std::vector<std::string>& texts) {
  QMenu menu(this);
  std::vector<QAction*> actions;
  for (const std::string& t : texts) actions.push_back(menu.addAction(QString::fromStdString(t)));
  QAction* chosen = menu.exec(QCursor::pos());
  for (std::size_t i = 0; i < actions.size(); ++i) {
    if (actions[i] == chosen) return static_cast<int>(i);
  }
  return -1;
}

int CQbxSearchDlg::RowUnderCursor(int id) {
  QTreeWidget* view = View(id);
  // The cursor is mapped into viewport coordinates. The result is -1 over empty space or over a
  // row that is not top-level.
  QTreeWidgetItem* row = view->itemAt(view->viewport()->mapFromGlobal(QCursor::pos()));
  return row ? view->indexOfTopLevelItem(row) : -1;
}

void CQbxSearchDlg::OnResultsMenu() {
  if (saving_) return;
  QTreeWidget* view = View(IDC_RESULTS);
  std::vector<MenuEntry> entries;
  std::vector<std::string> texts;
  // Add is offered only when the click was on a row, and Explore only when exactly one row is
  // selected.
  if (RowUnderCursor(IDC_RESULTS) >= 0) {
    entries.push_back(MenuEntry::AddSelection);
    texts.push_back(Text("STR_0010"));
  }
  const QList<QTreeWidgetItem*> chosen = view->selectedItems();
  if (chosen.size() == 1) {
    entries.push_back(MenuEntry::Explore);
    texts.push_back(Text("STR_0020"));
  }
  if (entries.empty()) return;
  const int pick = TrackPopupMenu(texts);
  // saving_ is checked again because the menu runs its own event loop, and a save may have started
  // while it was open.
  if (pick < 0 || pick >= static_cast<int>(entries.size()) || saving_) return;
  if (entries[static_cast<std::size_t>(pick)] == MenuEntry::AddSelection) OnAdd();
  else if (!view->selectedItems().isEmpty()) Explore(view->selectedItems().front()->text(0).toStdString());
}

void CQbxSearchDlg::OnFavouritesMenu() {
  if (saving_) return;
  std::vector<MenuEntry> entries;
  std::vector<std::string> texts;
  const int row = RowUnderCursor(IDC_FAVOURITES);
  if (row >= 0) {
    entries.push_back(MenuEntry::RemoveRow);
    texts.push_back(Text("STR_0011"));
  }
  entries.push_back(MenuEntry::AddFolder);
  texts.push_back(Text("STR_0010"));
  const int pick = TrackPopupMenu(texts);
  if (pick < 0 || pick >= static_cast<int>(entries.size()) || saving_) return;
  if (entries[static_cast<std::size_t>(pick)] == MenuEntry::RemoveRow) {
    QTreeWidget* view = View(IDC_FAVOURITES);
    // The row number was taken before the menu, so it is checked against the current count.
    if (row < view->topLevelItemCount()) {
      delete view->takeTopLevelItem(row);
      modified_ = true;
      selected_ = -1;
      EnableItem(IDC_PROTECT, false);
    }
  } else {
    AddFolderFromChooser();
  }
}

void CQbxSearchDlg::AddFolderFromChooser() {
  qbx::ui::FolderBrowse options;
  options.caption = "Select Folder";
  auto folder = qbx::ui::browse_for_folder(this, options);
  if (!folder || saving_) return;
  // The folder is refused if either the search's own drive table or a fresh read of the mount
  // table calls it remote.
  if (search_.drives.TypeOf(*folder) == qbx::search::DriveType::Remote ||
      qbx::search::DriveTable::Read().TypeOf(*folder) == qbx::search::DriveType::Remote) {
    MessageBox(this, Text("MSG_0003"), GetWindowText(), MB_OK);
    return;
  }
  AddFavourite(*folder, 0);
}

void CQbxSearchDlg::Explore(const std::string& folder) {
  // An argument list: the folder's name is never read by a shell.
  QProcess::startDetached("xdg-open", {QString::fromStdString(folder)});
}

int CQbxSearchDlg::SaveFavourites() {
  // A save never runs inside another one. Saving returns 0 when one is already running.
  if (saving_) return 0;
  saving_ = true;
  // These buttons stay off for the whole save. Protect is turned back on at the end only when a
  // favourite is selected.
  for (int id : {IDC_SEARCH, IDC_STOP, IDC_SAVE, IDC_PROTECT, IDC_CLOSE}) EnableItem(id, false);
  // The rows as they are now: pumping lets the dialog run, and nothing may read a row
  // that is gone.
  const std::vector<Favourite> rows = Favourites();
  // The kind and the rows are fixed at the start, and the whole save uses them.
  const int kind = kind_;
  int ok = 0;
  std::string failed, failure;  // what could not be had and why
  {
    auto mutex = qbx::sys::NamedMutex::open(qbx::common::kFavoritesMutex);
    std::optional<qbx::sys::NamedMutexLock> held;
    // The lock waits with no time limit.
    if (mutex.ok()) held.emplace(mutex.value(), qbx::sys::kInfinite);
    // When the mutex cannot be opened or held, the status line names the mutex instead of the
    // file.
    if (!held || !held->owns()) {
      failed = qbx::common::kFavoritesMutex;
      failure = "cannot be held";
    } else {
      qbx::common::CXML doc;
      doc.AddPair("CurrentFolder", "FAVORITES");
      std::vector<std::string> files;
      qbx::common::MediaTree tree;
      for (const Favourite& f : rows) {
        // The protection number is written as a 32-bit signed value; LoadFavourites turns
        // negatives back into 0.
        doc.AddFile(qbx::common::kKindFolder, f.path, static_cast<std::int32_t>(f.protection), nullptr, nullptr, nullptr);
        // For music only, the files under each favourite are collected for the MusiDB tree.
        if (kind == 0) tree.ScanFolder(f.path, files, 1);
        PumpWaitingMessages();
      }
      if (kind == 0) {
        const std::string musidb = shared_ + "/Temp/MusiDB";
        std::error_code ec;
        fs::create_directories(musidb, ec);
        qbx::common::ProcessXmlMap().Clear();
        tree.Initialize(musidb);
        for (std::size_t i = 0; i < files.size(); ++i) {
          // Every collected file is added, and then each favourite path. The status counts through
          // them, for example "Building.. (3/10)".
          tree.AddSong(files[i]);
          char line[64];
          // 64 bytes leave room for the text and two int values.
          std::snprintf(line, sizeof(line), "Building.. (%d/%d)", static_cast<int>(i + 1), static_cast<int>(files.size()));
          SetStatus(line);
          PumpWaitingMessages();
        }
        for (std::size_t i = 0; i < rows.size(); ++i) {
          tree.AddSong(rows[i].path);
          char line[64];
          std::snprintf(line, sizeof(line), "Building.. (%d/%d)", static_cast<int>(i + 1), static_cast<int>(rows.size()));
          SetStatus(line);
          PumpWaitingMessages();
        }
        SetStatus("Saving...");
        PumpWaitingMessages();
        tree.SaveTree();
        SetStatus("Done.");
      }
      const std::string path = FavouritesPath(kind);
      // errno is cleared first, so a failed Save that sets no errno reads "cannot be written".
      errno = 0;
      if (doc.Save(path) == 1) {
        ok = 1;
      } else {
        failed = path;
        failure = errno ? std::strerror(errno) : "cannot be written";
      }
    }
  }
  // On failure modified_ stays set, so closing or changing kind will ask to save again.
  if (ok) modified_ = false;
  else SetStatus(failed, failure);
  for (int id : {IDC_SEARCH, IDC_STOP, IDC_SAVE, IDC_PROTECT, IDC_CLOSE}) EnableItem(id, true);
  if (selected_ < 0) EnableItem(IDC_PROTECT, false);
  saving_ = false;
  return ok;
}

void CQbxSearchDlg::OnLButtonDblClk(int x, int y) {
  // Only a double click within 10 pixels of the top-left corner shows the two hidden buttons.
  if (x < 10 && y < 10) {
    GetDlgItem(IDC_RELOAD_MUSIDB)->show();
    GetDlgItem(IDC_DUMP_ID3)->show();
  }
}

void CQbxSearchDlg::mouseDoubleClickEvent(QMouseEvent* e) {
  if (e->button() == Qt::LeftButton) OnLButtonDblClk(e->position().toPoint().x(), e->position().toPoint().y());
  // The base dialog still receives every double click.
  Dialog::mouseDoubleClickEvent(e);
}
