// Favourite folders: the check box, the menu commands and the menu built when it opens.
#include <algorithm>

#include <QMenu>

#include "platform/base/text.h"
#include "platform/sys/registry.h"
#include "platform/ui/message_box.h"
#include "tools/offlinetranscode/favorites.h"
#include "tools/offlinetranscode/tests/dialog_fixture.h"

namespace offline_test {
namespace {

using qbx::offline::kFavoritesKey;

// The stored value of a favourite: nullopt when there is none.
std::optional<DWORD> stored(const std::string& folder) {
  HKEY key;
  // A missing key counts the same as a missing value.
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
  DWORD type = 0, value = 0, size = sizeof(value);
  // Each favourite is a value named by the folder path itself.
  const LONG rc = RegQueryValueEx(key, folder.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
  RegCloseKey(key);
  // A value of any type other than REG_DWORD reads as absent.
  if (rc != ERROR_SUCCESS || type != REG_DWORD) return std::nullopt;
  return value;
}

// Writes four bytes with the given type, so tests can plant values of the wrong type or value; a
// failed ASSERT returns only from this helper.
void store(const std::string& folder, DWORD type, DWORD value) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(RegSetValueEx(key, folder.c_str(), 0, type, reinterpret_cast<const BYTE*>(&value), sizeof(value)),
            ERROR_SUCCESS);
  RegCloseKey(key);
}

bool key_exists() {
  HKEY key;
  if (RegOpenKeyEx(HKEY_CURRENT_USER, kFavoritesKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class FavoritesTest : public DialogTest {
 protected:
  // The dialog rebuilds the Favourites menu on aboutToShow, so the signal is emitted before the
  // items are read; separators come back as id 0 with empty text.
  std::vector<std::pair<int, std::string>> open_menu() {
    emit dlg_->GetSubMenu(kFavoritesMenu)->aboutToShow();
    return dlg_->MenuItems(kFavoritesMenu);
  }
};

// Each step acts, then checks the stored value, the check box and whether the key exists at all.
TEST_F(FavoritesTest, TickAddAndClearKeepTheRegistryInStep) {
  open(media_.string());
  const std::string folder = media_.string();
  EXPECT_FALSE(dlg_->IsDlgButtonChecked(IDC_FAVORITE));

  struct Step {
    const char* what;
    std::function<void()> act;
    std::optional<DWORD> value;
    bool ticked;
    bool key;
  };
  // Unticking removes only the folder's value and keeps the key. Clear answered No changes
  // nothing, while Yes deletes the whole key and unticks the box.
  const Step steps[] = {
      {"menu add", [&] { click(ID_FAVORITES_ADD); }, 1, true, true},
      {"untick", [&] { dlg_->CheckDlgButton(IDC_FAVORITE, false); click(IDC_FAVORITE); }, std::nullopt, false, true},
      {"tick", [&] { dlg_->CheckDlgButton(IDC_FAVORITE, true); click(IDC_FAVORITE); }, 1, true, true},
      {"clear, No", [&] { qbx::ui::testing::queue_box_answer(IDNO); click(ID_FAVORITES_CLEAR); }, 1, true, true},
      {"clear, Yes", [&] { qbx::ui::testing::queue_box_answer(IDYES); click(ID_FAVORITES_CLEAR); }, std::nullopt, false, false},
  };
  for (const Step& s : steps) {
    s.act();
    EXPECT_EQ(stored(folder), s.value) << s.what;
    EXPECT_EQ(dlg_->IsDlgButtonChecked(IDC_FAVORITE), s.ticked) << s.what;
    EXPECT_EQ(key_exists(), s.key) << s.what;
  }
  // Only the two Clear steps ask a question; adding and ticking show no box.
  const auto boxes = qbx::ui::testing::shown_boxes();
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& b : boxes) {
    EXPECT_EQ(b.text, "Are you sure that you want to delete all favorites?");
    EXPECT_EQ(b.title, "Clear Favorites");
    EXPECT_EQ(b.icon, MB_ICONQUESTION);
  }

  // With no key left, Clear reports its failure.
  qbx::ui::testing::queue_box_answer(IDYES);
  // With no key left, the delete fails and the answer Yes is followed by an error box.
  click(ID_FAVORITES_CLEAR);
  const auto last = qbx::ui::testing::shown_boxes().back();
  EXPECT_EQ(last.text, "There was an error deleting your favorites.");
  EXPECT_EQ(last.icon, MB_ICONEXCLAMATION);
}

TEST_F(FavoritesTest, AnUnwritableRegistryIsReportedAndLeavesTheTickAsStored) {
  open(media_.string());
  // The file that backs HKEY_CURRENT_USER is made unreadable as a registry, so every write fails.
  qbx::testkit::write_file(dir_.path() / "registry" / "HKEY_CURRENT_USER.reg", "not a registry file\n");
  dlg_->CheckDlgButton(IDC_FAVORITE, true);
  click(IDC_FAVORITE);
  click(ID_FAVORITES_ADD);
  // After the failed writes, the box shows what is stored, which is nothing.
  EXPECT_FALSE(dlg_->IsDlgButtonChecked(IDC_FAVORITE));
  const auto boxes = qbx::ui::testing::shown_boxes();
  // One error box appears for the tick and one for the menu add.
  ASSERT_EQ(boxes.size(), 2u);
  for (const auto& b : boxes) {
    EXPECT_EQ(b.text, "There was an error modifying this folder in your favorites list.");
    EXPECT_EQ(b.title, "Modify Favorite");
    EXPECT_EQ(b.icon, MB_ICONEXCLAMATION);
  }
  // The failed writes leave the unreadable file exactly as it was.
  EXPECT_EQ(qbx::testkit::read_file(dir_.path() / "registry" / "HKEY_CURRENT_USER.reg"), "not a registry file\n");
}

TEST_F(FavoritesTest, AFolderIsAFavoriteOnlyByADwordOfOne) {
  // Only b's DWORD of 2 and c's binary 1 differ from a's DWORD of 1, so only a ticks.
  store(media_.string() + "/a", REG_DWORD, 1);
  store(media_.string() + "/b", REG_DWORD, 2);
  store(media_.string() + "/c", REG_BINARY, 1);
  for (const char* d : {"a", "b", "c"}) fs::create_directory(media_ / d);
  struct Case {
    const char* folder;
    bool ticked;
  } const cases[] = {{"a", true}, {"b", false}, {"c", false}};
  for (const Case& c : cases) {
    open((media_ / c.folder).string());
    EXPECT_EQ(dlg_->IsDlgButtonChecked(IDC_FAVORITE), c.ticked) << c.folder;
  }
}

TEST_F(FavoritesTest, TheMenuShowsAtMostSixtySortedFolders) {
  open(media_.string());
  EXPECT_FALSE(key_exists());
  // With no key, the menu holds only the four fixed items: Add, a separator, Clear and a
  // separator.
  EXPECT_EQ(open_menu(), (std::vector<std::pair<int, std::string>>{
                             {ID_FAVORITES_ADD, "Add Folder to Favorites"}, {0, ""}, {ID_FAVORITES_CLEAR, "Clear Favorites"}, {0, ""}}));

  for (int i = 0; i < 61; ++i) {
    // Mixed case, so that a case-sensitive sort would put the capitals first.
    char name[32];
    // Odd folders get a capital F and a trailing slash, so the labels also cover slash trimming.
    std::snprintf(name, sizeof(name), i % 2 ? "/m/Folder%02d/" : "/m/folder%02d", i);
    store(name, REG_DWORD, 1);
  }
  const auto items = open_menu();
  // 4 fixed items plus 60 folders: one of the 61 stored is left out.
  ASSERT_EQ(items.size(), 64u);
  std::vector<std::string> labels;
  // Folder entries follow the four fixed items with consecutive ids from ID_FAVORITES_FIRST.
  for (std::size_t i = 4; i < items.size(); ++i) {
    EXPECT_EQ(items[i].first, ID_FAVORITES_FIRST + static_cast<int>(i - 4));
    labels.push_back(items[i].second);
  }
  EXPECT_TRUE(std::is_sorted(labels.begin(), labels.end(), [](const std::string& a, const std::string& b) {
    return qbx::base::ci_compare(a, b) < 0;
  }));
  // Under a case-insensitive sort, "folder00" comes before "Folder01", so the first label starts
  // in lower case.
  EXPECT_EQ(labels.front().substr(0, 6), "folder");
  // Opening again rebuilds, never appends.
  EXPECT_EQ(open_menu().size(), 64u);

  // An entry shows its folder.
  store(media_.string(), REG_DWORD, 1);
  fs::create_directory(media_ / "sub");
  store((media_ / "sub").string(), REG_DWORD, 1);
  // Deleting the whole key and storing again leaves exactly these two favourites.
  RegDeleteTree(HKEY_CURRENT_USER, kFavoritesKey);
  store(media_.string(), REG_DWORD, 1);
  store((media_ / "sub").string(), REG_DWORD, 1);
  const auto two = open_menu();
  // 4 fixed items plus the two folders, labelled by their last components.
  ASSERT_EQ(two.size(), 6u);
  EXPECT_EQ(two[4].second, "media");
  EXPECT_EQ(two[5].second, "sub");
  // Choosing an entry shows that folder, and its check box reads as ticked because it is stored.
  click(two[5].first);
  settle();
  EXPECT_EQ(dlg_->ShownFolder(), (media_ / "sub").string());
  EXPECT_TRUE(dlg_->IsDlgButtonChecked(IDC_FAVORITE));
}

}  // namespace
}  // namespace offline_test
