#pragma once
// The main dialog: search for media folders, move them into the favourites of one kind
// and save them (the music favourites with the music library).
#include <string>
#include <vector>

#include "platform/ui/dialog.h"
#include "tools/search/search_folder.h"

class QTreeWidget;
class QMouseEvent;

class CQbxSearchDlg : public qbx::ui::Dialog {
 public:
  explicit CQbxSearchDlg(QWidget* parent = nullptr);
  ~CQbxSearchDlg() override;

  // What the dialog's lists hold, for its owner and tests.
  struct Favourite {
    std::string path;
    unsigned protection;
  };
  std::vector<Favourite> Favourites() const;
  std::vector<std::pair<std::string, std::string>> Results() const;
  int CurrentKind() const { return kind_; }
  bool Modified() const { return modified_; }
  bool Saving() const { return saving_; }
  const std::string& SharedFolder() const { return shared_; }
  qbx::search::CSearchFolder& Search() { return search_; }

  // 1 added; 0 refused with a message.
  int AddFavourite(const std::string& path, unsigned protection);
  void LoadFavourites(int kind);
  // 1 saved; 0 with the reason in the status line and the mark kept.
  int SaveFavourites();
  // The left button's double click at a point of the client area.
  void OnLButtonDblClk(int x, int y);
  // Selects rows of a list view (for the owner's scripts and tests).
  void SelectRows(int id, const std::vector<int>& rows);

  // Context menu entries, told apart by what they do, never by their text.
  enum class MenuEntry { AddSelection, Explore, RemoveRow, AddFolder };

 protected:
  void OnInitDialog() override;
  void OnCommand(int id) override;
  void OnNotify(int id, qbx::ui::Notify code, int delta) override;
  void OnMessage(UINT msg, WPARAM wparam, LPARAM lparam) override;
  void OnCancel() override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;

  // Shows a context menu and gives the chosen entry's index, or -1. Tests replace it.
  virtual int TrackPopupMenu(const std::vector<std::string>& texts);
  // The row under the cursor of a list view, or -1. Tests replace it.
  virtual int RowUnderCursor(int id);

 private:
  std::string Text(const char* id) const;
  void SetStatus(const std::string& text);
  // "PATH: REASON", the path cut in its middle when the whole does not fit.
  void SetStatus(const std::string& path, const std::string& reason);
  QTreeWidget* View(int id) const;
  void OnKindChange();
  bool AskAndSave();  // false when a save was asked for and failed
  void OnSearch();
  void OnBrowse();
  void OnAdd();
  void OnRemove();
  void OnProtect();
  void OnFavouriteClick();
  void OnResultsMenu();
  void OnFavouritesMenu();
  void AddFolderFromChooser();
  void Explore(const std::string& folder);
  std::string FavouritesPath(int kind) const;
  void SetHeading(int kind);

  qbx::search::CSearchFolder search_;
  std::string shared_;
  int kind_ = -1;
  int selected_ = -1;
  bool modified_ = false;
  bool saving_ = false;
};

// Waits no longer than the queue: handles what is waiting on this thread, then returns.
void PumpWaitingMessages();
