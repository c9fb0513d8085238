// The library's music commands as the host drives them: the installed engine loaded
// with dlopen, headless, with real tagged songs made by ffmpeg.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/xml/xml.h"
#include "platform/base/text.h"
#include "testkit/fake_browser.h"
#include "testkit/media_tools.h"
#include "testkit/program_folder.h"
#include "uiengine/page/exports.h"

namespace {

namespace fs = std::filesystem;
using qbx::common::CXML;

// Holds one BSTR made from UTF-8 text, converted to UTF-16 units and allocated with exactly that
// many units, for the exports that take a BSTR pointer; the string is freed when the holder leaves
// scope.
struct Bstr {
  explicit Bstr(const std::string& text) {
    std::u16string units = qbx::base::utf8_to_utf16(text);
    value = SysAllocStringLen(units.data(), static_cast<UINT>(units.size()));
  }
  ~Bstr() { SysFreeString(value); }
  BSTR value;
};

// One engine of one box: the library loaded and started on that box's work folder.
class Engine {
 public:
  // RTLD_NOW resolves every symbol at load. started_ becomes true only when DLLInitialize returns
  // 1, and stays false if dlopen fails, so callers check started() before using the engine.
  Engine(const qbx::testkit::ProgramFolder& folder, const fs::path& work) {
    library_ = ::dlopen(folder.path("libQbxMedia.so").c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library_) return;
    window_ = new qbx::browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
    view_ = new qbx::browser::fake::View;
    Bstr text(work.string());
    // No pipe is given: a null BSTR is passed by address.
    BSTR no_pipe = nullptr;
    started_ = Export<decltype(DLLInitialize)>("DLLInitialize")(view_, 0, window_, &text.value, &no_pipe) == 1;
  }
  // DLLRelease runs only for a started engine, and before the fake window and view are released,
  // so the engine is stopped before its host objects go.
  ~Engine() {
    if (started_) Export<decltype(DLLRelease)>("DLLRelease")();
    if (window_) window_->Release();
    if (view_) view_->Release();
    // The library stays loaded until exit, as in the host.
  }
  bool started() const { return started_; }
  template <class F>
  F* Export(const char* name) {
    // Casts the looked-up symbol to the pointer type of the header's declaration, so each call is
    // checked against that signature.
    return reinterpret_cast<F*>(::dlsym(library_, name));
  }
  // The play test adds this result once per call and expects the total to equal the number of
  // calls, so each play must return 1.
  int Handle(const std::string& command) {
    Bstr text(command);
    return Export<decltype(DLLXMLHandle)>("DLLXMLHandle")(&text.value);
  }
  // add picks the add or the remove export; both take the same kind and folder text.
  int Favorite(bool add, int kind, const std::string& folder) {
    Bstr text(folder);
    return Export<decltype(DLLXMLFavoritesAdd)>(add ? "DLLXMLFavoritesAdd" : "DLLXMLFavoritesRemove")(kind, &text.value);
  }

 private:
  void* library_ = nullptr;
  qbx::browser::fake::HostWindow* window_ = nullptr;
  qbx::browser::fake::View* view_ = nullptr;
  bool started_ = false;
};

class MusicEngine : public ::testing::Test {
 protected:
  // folder_ is declared before the paths built from it, so it exists when box1_, box2_ and
  // music_db_ are initialised.
  MusicEngine() { folder_.apply_to_this_process(); }

  // Tagged songs of one album.
  fs::path MakeAlbum(int songs) {
    fs::path album = folder_.work() / "music/Blue Train";
    fs::create_directories(album);
    // Each song is 0.3 s of silence tagged with title, artist, album, genre and track number i;
    // MakeAlbum(2) gives song1.mp3 and song2.mp3 with tracks 1 and 2.
    for (int i = 1; i <= songs; ++i) {
      std::string path = (album / ("song" + std::to_string(i) + ".mp3")).string();
      EXPECT_TRUE(qbx::testkit::run_ffmpeg(
          {"-f", "lavfi", "-i", "anullsrc=r=22050:cl=mono", "-t", "0.3", "-c:a", "libmp3lame", "-b:a", "32k",
           "-id3v2_version", "3", "-metadata", "title=Song " + std::to_string(i), "-metadata", "artist=Trane",
           "-metadata", "album=Blue Train", "-metadata", "genre=Jazz", "-metadata", "track=" + std::to_string(i),
           path}));
    }
    return album;
  }
  std::vector<std::string> ListsLike(const std::string& prefix) const {
    std::vector<std::string> out;
    // Matches names by prefix, since rfind from position 0 only finds it at the start;
    // directory_iterator throws if the database folder does not exist.
    for (const auto& entry : fs::directory_iterator(music_db_)) {
      std::string name = entry.path().filename().string();
      if (name.rfind(prefix, 0) == 0) out.push_back(name);
    }
    return out;
  }

  qbx::testkit::ProgramFolder folder_;
  fs::path box1_ = folder_.work() / "Users/00-0A-0B-FF-10-01";
  fs::path box2_ = folder_.work() / "Users/00-0A-0B-FF-10-02";
  // Both boxes' engines write to this one shared folder, which the play test relies on.
  fs::path music_db_ = folder_.work() / "Users/Default/Temp/MusiDB";
};

TEST_F(MusicEngine, MusicFavouriteFillsTheLibraryAndItsRemovalEmptiesIt) {
  fs::path album = MakeAlbum(2);
  fs::create_directories(box1_);
  Engine engine(folder_, box1_);
  ASSERT_TRUE(engine.started());
  // The folder is added with a query suffix, yet the checks below expect each item's parent to be
  // the bare album folder.
  ASSERT_EQ(engine.Favorite(true, 3, album.string() + "?view=1"), 1);

  auto albums = ListsLike("ALBUM_");
  ASSERT_EQ(albums.size(), 1u);
  CXML list;
  ASSERT_EQ(list.Load((music_db_ / albums[0]).string()), 1);
  ASSERT_EQ(list.items.size(), 2u);
  for (const auto& item : list.items) {
    EXPECT_EQ(item.ALBUM, "Blue Train");
    EXPECT_EQ(fs::path(item.PATH).parent_path(), album);
  }
  EXPECT_EQ(ListsLike("ARTIST_").size(), 1u);

  // Removal is given the folder without the suffix; afterwards no ALBUM_ list remains and no
  // favourite keeps the folder's path.
  ASSERT_EQ(engine.Favorite(false, 3, album.string()), 1);
  EXPECT_TRUE(ListsLike("ALBUM_").empty());
  CXML favorites;
  ASSERT_EQ(favorites.Load((folder_.work() / "Users/Default/Temp/musi_favs.xml").string()), 1);
  for (const auto& item : favorites.items) EXPECT_NE(item.PATH, album.string());
}

TEST_F(MusicEngine, TwoBoxesPlayingOneSongCountEveryPlay) {
  fs::path album = MakeAlbum(1);
  std::string song = (album / "song1.mp3").string();
  constexpr int kPlays = 100;
  pid_t children[2];
  for (int i = 0; i < 2; ++i) {
    // Each box runs in its own forked process, so the two engines update the shared database at
    // the same time; with kPlays at 100, both the song and the recent list must count 200, so no
    // play may be lost between them.
    children[i] = ::fork();
    ASSERT_GE(children[i], 0);
    if (children[i] == 0) {
      fs::create_directories(i == 0 ? box1_ : box2_);
      Engine engine(folder_, i == 0 ? box1_ : box2_);
      int played = 0;
      // The loop stops at once if the engine did not start, leaving played short of kPlays and the
      // exit status 1.
      for (int n = 0; engine.started() && n < kPlays; ++n) played += engine.Handle("PLAY_SONG:x:" + song);
      ::_exit(played == kPlays ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A child passes only by exiting normally with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  CXML songs;
  ASSERT_EQ(songs.Load((music_db_ / "SONG.XML").string()), 1);
  ASSERT_EQ(songs.items.size(), 1u);
  EXPECT_EQ(songs.items[0].PLAYCOUNTS, std::to_string(2 * kPlays));
  CXML recent;
  ASSERT_EQ(recent.Load((music_db_ / "PLAYLIST_RECENT.XML").string()), 1);
  ASSERT_EQ(recent.items.size(), 1u);
  EXPECT_EQ(recent.items[0].PLAYCOUNTS, std::to_string(2 * kPlays));
}

}  // namespace
