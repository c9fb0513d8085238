// CQbxRadioPlayer against testkit/radio_server.py, with the real radio source, grabber and
// graph made through a test registry.
#include "transcoder/radio_player.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <list>
#include <mutex>
#include <thread>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "testkit/command.h"
#include "testkit/fifo.h"
#include "testkit/media_tools.h"
#include "testkit/radio_server.h"
#include "testkit/scoped_env.h"
#include "testkit/temp_dir.h"
#include "testkit/wait.h"

namespace qbx::transcoder {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Collects every byte the player passes to its callback. The mutex guards bytes between the
// callback and the test's reads.
struct Data {
  std::mutex mutex;
  std::string bytes;
  // ctx is the Data pointer given to SetCallback, cast back here.
  static void on_data(std::uint8_t* data, std::uint32_t length, std::uint8_t* ctx) {
    auto* d = reinterpret_cast<Data*>(ctx);
    std::lock_guard lock(d->mutex);
    d->bytes.append(reinterpret_cast<char*>(data), length);
  }
  std::size_t size() {
    std::lock_guard lock(mutex);
    return bytes.size();
  }
  // Polls size until at least n bytes have arrived or limit passes; returns false on timeout.
  bool wait_for(std::size_t n, std::chrono::seconds limit) {
    return testkit::wait_until([&] { return size() >= n; }, limit);
  }
};

// Converts the string and then frees it, so each BSTR the player hands back is freed once, through
// this call.
std::string text_of(BSTR b) {
  std::string s = com::bstr_to_utf8(b);
  SysFreeString(b);
  return s;
}

class RadioPlayer : public ::testing::Test {
 protected:
  // Runs once. It sets the registry and log paths through ScopedEnv entries, registers four
  // servers, makes an eight-second 440 Hz MP3 with ffmpeg and starts a radio server on that file
  // and dir_.
  static void SetUpTestSuite() {
    dir_ = new testkit::TempDir;
    env_ = new std::list<testkit::ScopedEnv>;
    env_->emplace_back("QBX_REGISTRY", dir_->str() + "/registry");
    env_->emplace_back("QBX_DEBUG_LOG", dir_->str() + "/debug.log");
    for (const char* server : {GRAPH_SERVER_PATH, AV_ROLES_SERVER_PATH, CODECS_SERVER_PATH, RADIO_SOURCE_PATH})
      ASSERT_EQ(testkit::run({QBXREGSVR_PATH, "/s", server}).code, 0) << server;
    media_ = dir_->str() + "/tone.mp3";
    ASSERT_TRUE(testkit::run_ffmpeg(
        {"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "libmp3lame", "-b:a", "96k", media_}));
    server_ = new testkit::RadioServer(media_, dir_->str());
    ASSERT_TRUE(server_->started());
    // TMPDIR gets an empty folder of its own, so tests can check that downloaded playlists are
    // removed.
    tmp_ = dir_->str() + "/tmp";
    fs::create_directory(tmp_);
    env_->emplace_back("TMPDIR", tmp_);
  }
  // Deletion order matters: first the server, then the environment, then the directory.
  static void TearDownTestSuite() {
    delete server_;
    delete env_;
    delete dir_;
  }

  // Writes a file under dir_, which the server also offers under /files/, and returns its path.
  static std::string write(const std::string& name, const std::string& text) {
    const std::string path = dir_->str() + "/" + name;
    testkit::write_file(path, text);
    return path;
  }
  static std::u16string w(const std::string& s) { return base::utf8_to_utf16(s); }
  // Checked after each failed download to show that nothing was left in TMPDIR.
  static bool temp_folder_empty() { return fs::is_empty(tmp_); }
  static std::string debug_log() { return testkit::read_file(dir_->str() + "/debug.log"); }
  // The whole source MP3, searched for the received bytes.
  static std::string media() { return testkit::read_file(media_); }

  static inline testkit::TempDir* dir_;
  static inline std::list<testkit::ScopedEnv>* env_;  // put back before dir_ goes
  static inline std::string media_, tmp_;
  static inline testkit::RadioServer* server_;
};

TEST_F(RadioPlayer, StationFileLinkPlaysOneContiguousRunOfTheStream) {
  const std::string link = server_->url("/stream");
  // The file holds the link with a trailing space and a second line; GetCurrentLink shows that
  // only the trimmed first line is kept.
  const std::string station = write("one.qbx", link + " \r\nsecond line\r\n");
  CQbxRadioPlayer p;
  Data data;
  p.SetCallback(&Data::on_data, reinterpret_cast<std::uint8_t*>(&data));
  ASSERT_EQ(p.ProvideName(w(station).c_str()), S_OK);
  LONG count = 0;
  EXPECT_EQ(p.GetEntryCount(&count), S_OK);
  EXPECT_EQ(count, 1);
  BSTR b = nullptr;
  ASSERT_EQ(p.GetCurrentLink(&b), S_OK);
  EXPECT_EQ(text_of(b), link);
  ASSERT_EQ(p.GetEntryTitle(0, &b), S_OK);
  // A plain link is no playlist entry: its title and link read as empty, and only index 0 is
  // accepted.
  EXPECT_EQ(text_of(b), "");
  ASSERT_EQ(p.GetEntryLink(0, &b), S_OK);
  EXPECT_EQ(text_of(b), "");
  EXPECT_EQ(p.GetEntryLink(1, &b), E_INVALIDARG);

  ASSERT_EQ(p.Start(), S_OK);
  // A second Start while playing is refused.
  EXPECT_EQ(p.Start(), E_UNEXPECTED);
  // 40000 bytes is about 3.3 seconds of the 96 kbit/s MP3, which runs at 12000 bytes a second.
  ASSERT_TRUE(data.wait_for(40000, 20s));
  // Only success is checked, since Pause need not return exactly S_OK.
  EXPECT_TRUE(SUCCEEDED(p.Pause()));
  EXPECT_EQ(p.Resume(), S_OK);
  EXPECT_EQ(p.Stop(), S_OK);
  // Once stopped, Stop, Pause and Resume each give E_UNEXPECTED.
  EXPECT_EQ(p.Stop(), E_UNEXPECTED);
  EXPECT_EQ(p.Pause(), E_UNEXPECTED);
  EXPECT_EQ(p.Resume(), E_UNEXPECTED);
  // The first sample only shows that the answer is a stream; what follows is unchanged.
  std::lock_guard lock(data.mutex);
  // find needs the whole received run to appear unbroken in the MP3; at greater than 0 means
  // delivery did not begin at the file's first byte.
  const std::size_t at = media().find(data.bytes);
  EXPECT_NE(at, std::string::npos);
  EXPECT_GT(at, 0u);
}

TEST_F(RadioPlayer, LinksAndFilesThatGiveNothing) {
  CQbxRadioPlayer p;
  BSTR b = nullptr;
  // Before any name is given there is no current link.
  EXPECT_EQ(p.GetCurrentLink(&b), E_FAIL);
  EXPECT_EQ(p.ProvideName(w(dir_->str() + "/missing.qbx").c_str()), E_INVALIDARG);
  // A readable file holding neither a link nor a playlist gives E_FAIL, unlike the missing file's
  // E_INVALIDARG, and leaves no entries.
  EXPECT_EQ(p.ProvideName(w(write("odd.qbx", "just text\n")).c_str()), E_FAIL);
  LONG count = -1;
  p.GetEntryCount(&count);
  EXPECT_EQ(count, 0);
  // A missing local playlist given as a URL fails, and Start then has nothing to play.
  EXPECT_EQ(p.ProvideURL(w(dir_->str() + "/missing.pls").c_str()), E_FAIL);
  EXPECT_EQ(p.Start(), E_FAIL);
  EXPECT_EQ(p.Stop(), E_UNEXPECTED);
  // Each of these server paths yields no playlist, and the check after each shows that a failed
  // download leaves no temporary file behind.
  for (const char* path : {"/404.pls", "/endless.pls", "/files/missing.pls"}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(p.ProvideURL(w(server_->url(path)).c_str()), E_FAIL);
    EXPECT_TRUE(temp_folder_empty());
  }
}

// A FIFO in place of a station file, or of the local playlist a link names, is refused at
// once as an unreadable file is, instead of waiting for a writer.
TEST_F(RadioPlayer, FifoInPlaceOfAFileIsRefusedAtOnce) {
  CQbxRadioPlayer p;
  const fs::path station = dir_->path() / "fifo.qbx";
  HRESULT hr = S_OK;
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(station, [&] { hr = p.ProvideName(w(station.string()).c_str()); }));
  // The codes match those for missing files: E_INVALIDARG from ProvideName, and E_FAIL from
  // ProvideURL below.
  EXPECT_EQ(hr, E_INVALIDARG);
  const fs::path list = dir_->path() / "fifo.pls";
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(list, [&] { hr = p.ProvideURL(w(list.string()).c_str()); }));
  EXPECT_EQ(hr, E_FAIL);
  fs::remove(station);
  fs::remove(list);
}

TEST_F(RadioPlayer, StationFileThatIsAPlaylist) {
  // The count line comes last and is in mixed case, and entry 2 has no title.
  const std::string station =
      write("list.qbx", "[Playlist]\r\nFile1=" + server_->url("/stream") + "\r\nTitle1=One\r\n" +
                            "File2=mms://127.0.0.1/x\r\nNumberOfEntries=2\r\n");
  CQbxRadioPlayer p;
  ASSERT_EQ(p.ProvideName(w(station).c_str()), S_OK);
  LONG count = 0;
  p.GetEntryCount(&count);
  ASSERT_EQ(count, 2);
  BSTR b = nullptr;
  ASSERT_EQ(p.GetEntryTitle(1, &b), S_OK);
  // A missing title reads as Stream followed by the entry's number counted from 1.
  EXPECT_EQ(text_of(b), "Stream 2");
  ASSERT_EQ(p.GetEntryLink(0, &b), S_OK);
  EXPECT_EQ(text_of(b), server_->url("/stream"));
  EXPECT_EQ(p.playlist_file(), "");  // a local file is never deleted
}

TEST_F(RadioPlayer, DownloadedPlaylistIsPrivateAndGoesAtTheNextLink) {
  write("two.pls", "[playlist]\nNumberOfEntries=1\nFile1=" + server_->url("/stream") + "\n");
  std::string file;
  {
    CQbxRadioPlayer p;
    // /files/ serves two.pls from dir_, so the list is downloaded into a file in TMPDIR.
    ASSERT_EQ(p.ProvideURL(w(server_->url("/files/two.pls")).c_str()), S_OK);
    file = p.playlist_file();
    ASSERT_FALSE(file.empty());
    EXPECT_EQ(fs::path(file).parent_path(), fs::path(tmp_));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // Only the owner may read and write the downloaded copy.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    LONG count = 0;
    p.GetEntryCount(&count);
    EXPECT_EQ(count, 1);
    // Giving a new link removes the previous download.
    ASSERT_EQ(p.ProvideURL(w(server_->url("/stream")).c_str()), S_OK);
    EXPECT_FALSE(fs::exists(file));
    // A second download makes a new file, which must go when p is destroyed, as checked after the
    // block.
    ASSERT_EQ(p.ProvideURL(w(server_->url("/files/two.pls")).c_str()), S_OK);
    file = p.playlist_file();
    EXPECT_TRUE(fs::exists(file));
  }
  EXPECT_FALSE(fs::exists(file));
}

TEST_F(RadioPlayer, RefusedEntryIsSkippedAndAnEndedOneMovesOn) {
  const std::string list = write("three.pls", "[playlist]\nNumberOfEntries=3\nFile1=" + server_->url("/404") +
                                                  "\nFile2=" + server_->url("/close?n=30000") +
                                                  "\nFile3=" + server_->url("/stream") + "\n");
  CQbxRadioPlayer p;
  Data data;
  p.SetCallback(&Data::on_data, reinterpret_cast<std::uint8_t*>(&data));
  ASSERT_EQ(p.ProvideURL(w(list).c_str()), S_OK);
  ASSERT_EQ(p.Start(), S_OK);
  // current_index counts from 0, so 1 means the first entry, at /404, was skipped during Start.
  EXPECT_EQ(p.current_index(), 1);
  // Entry 2 ends (5 s without data), the monitor sees it within 2 s and plays entry 3.
  testkit::wait_until([&] { return p.current_index() >= 2; }, 30s);
  // Index 2 is the third entry, reached after the second one ended.
  EXPECT_EQ(p.current_index(), 2);
  EXPECT_NE(debug_log().find("EOS for STOP#1!"), std::string::npos);
  // The last entry ends too: the player stops itself.
  EXPECT_TRUE(testkit::wait_until([&] { return debug_log().find("EOS for STOP#2!") != std::string::npos; }, 30s));
  // The player stopped itself after the last entry, so an explicit Stop finds nothing running.
  EXPECT_EQ(p.Stop(), E_UNEXPECTED);
  // More than 30000 bytes arrived across the entries that played.
  EXPECT_GT(data.size(), 30000u);
}

TEST_F(RadioPlayer, MmsStationIsDecodedAndEncodedToMpegAudio) {
  const std::string wma = dir_->str() + "/tone.wma";
  ASSERT_TRUE(testkit::run_ffmpeg(
      {"-f", "lavfi", "-i", "sine=frequency=440:duration=8", "-c:a", "wmav2", "-b:a", "64k", "-f", "asf", wma}));
  // A second server of kind kMmsh, serving the WMA file made above.
  testkit::RadioServer mms(wma, dir_->str(), testkit::RadioServer::Kind::kMmsh);
  ASSERT_TRUE(mms.started());
  CQbxRadioPlayer p;
  Data data;
  p.SetCallback(&Data::on_data, reinterpret_cast<std::uint8_t*>(&data));
  // The mms link goes to ProvideURL directly, using the port this server reports.
  const std::string link = "mms://127.0.0.1:" + std::to_string(mms.port()) + "/radio";
  ASSERT_EQ(p.ProvideURL(w(link).c_str()), S_OK);
  BSTR b = nullptr;
  ASSERT_EQ(p.GetEntryTitle(0, &b), S_OK);
  EXPECT_EQ(text_of(b), "");
  ASSERT_EQ(p.Start(), S_OK);
  EXPECT_TRUE(data.wait_for(16000, 30s));
  EXPECT_EQ(p.Stop(), S_OK);
  const std::string out = dir_->str() + "/mms-out.mpa";
  {
    std::lock_guard lock(data.mutex);
    testkit::write_file(out, data.bytes);
  }
  // Probing the saved bytes checks that they form an audio stream whose codec name starts with mp,
  // as mp2 and mp3 do.
  auto info = testkit::probe(out);
  EXPECT_EQ(info["streams.stream.0.codec_type"], "audio");
  EXPECT_EQ(info["streams.stream.0.codec_name"].substr(0, 2), "mp") << info["streams.stream.0.codec_name"];
}

}  // namespace
}  // namespace qbx::transcoder
