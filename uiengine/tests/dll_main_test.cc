/*
 * Tests the engine's start-up and release, its configuration exchange with the box, page script
 * calls through the host window, duration queries, and the closing of TV windows at construction.
 * The Engine subclass replaces command queuing: it records each configuration block and, from a
 * thread, stores a canned answer and sets the named event, standing in for the receive loop. The
 * fixture builds a temporary tree with a fake host window and view, and points the atom, root,
 * registry and TMPDIR variables into that tree. Each test calls Initialize before anything else,
 * and Release both ends pending waits and drops the window reference.
 */
#include "uiengine/quorvale_dll_main.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <condition_variable>
#include <future>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/tcp/utility_tcp.h"
#include "testkit/fake_browser.h"
#include "script_call_record.h"
#include "platform/sys/atoms.h"
#include "platform/sys/named_event.h"
#include "testkit/scoped_env.h"
#include "testkit/wait.h"
#include "uiengine/tests/locale_fixture.h"

namespace qbx::uiengine {
namespace {

namespace bc = box_config;
namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The engine with the box's side of a configuration exchange: the command queue
// records each block, and a thread stores the box's answer and sets the named event,
// as the receive loop does.
class Engine : public CQuorvaleDLLMain {
 public:
  // Joins every answering thread before the base engine goes away, because each of those threads
  // calls StoreBoxConfigAnswer on this object.
  ~Engine() override {
    for (auto& t : answering_) t.join();
  }
  // When false, blocks are still recorded but no answer ever arrives, so a save waits until
  // Release ends it.
  bool box_answers = true;
  // Stored by every answer; tests set its bytes before a save to stand for the box's own values.
  BoxConfig answer;
  // Copies of every queued configuration block, in order; tests clear it between steps.
  std::vector<BoxConfig> sent;
  // Atomic because a releasing thread polls it while a save runs on the test thread.
  std::atomic<int> queued{0};

 protected:
  // Only configuration commands that carry a block are recorded; anything else returns 0 and is
  // not queued.
  int QueueCommand(int command, const std::string&, const BoxConfig* block) override {
    if (command != kCommandConfiguration || !block) return 0;
    sent.push_back(*block);
    ++queued;
    if (box_answers) {
      // The short delay lets the answer arrive after QueueCommand has returned, as it would from
      // the receive loop.
      answering_.emplace_back([this] {
        std::this_thread::sleep_for(5ms);
        StoreBoxConfigAnswer(answer);
        // If the event cannot be created, the answer is still stored but the waiting save is not
        // woken.
        auto event = sys::NamedEvent::create(ConfigEventName(), true);
        if (event) event->set();
      });
    }
    return 1;
  }

 private:
  // Kept so the destructor can join them, since destroying a joinable std::thread terminates the
  // process.
  std::vector<std::thread> answering_;
};

// The variables below are declared after dir_, so dir_ is built first; each ScopedEnv restores its
// variable when the fixture ends.
class DllMainTest : public ::testing::Test {
 protected:
  // The Thumbs folder exists in advance for the thumbnail clean-up test.
  DllMainTest() { fs::create_directories(work_ / "Temp/Thumbs"); }
  // Drops the fixture's own references to the window and view, then deletes the tree so that
  // atoms, registry and events do not carry into the next test.
  ~DllMainTest() override {
    window_->Release();
    view_->Release();
    fs::remove_all(dir_);
  }
  // Built before the test moves TMPDIR, so that they are kept between tests.
  bool locales_ready_ = testing::LocaleEnvironment::Ready();
  // The pid in the name keeps test processes that run at once apart.
  fs::path dir_ = fs::temp_directory_path() / ("qbx-dllmain-" + std::to_string(::getpid()));
  // The last path part is the box identity, which the start-up test expects BoxIdentity to report.
  fs::path work_ = dir_ / "Users" / "00-0A-0B-FF-10-01";
  // Starts with the fixture's single reference, so refs() shows whether the engine holds one more.
  browser::fake::HostWindow* window_ = new browser::fake::HostWindow("ThunderRT6FormDC", "QuorvaleForm");
  browser::fake::View* view_ = new browser::fake::View;
  testkit::ScopedEnv atoms_{"QBX_ATOMS", (dir_ / "atoms").string()};
  testkit::ScopedEnv root_{"QBX_ROOT", (dir_ / "root").string()};  // favourites, settings registry
  testkit::ScopedEnv registry_{"QBX_REGISTRY", (dir_ / "registry").string()};
  testkit::ScopedEnv tmpdir_{"TMPDIR", dir_.string()};  // named events
};

// The read-lock atom is added twice and no copy may remain afterwards, so deleting it once is not
// enough.
TEST_F(DllMainTest, StartUpSetsTheFoldersAndClearsTheBoxsStaleLocks) {
  for (const char* atom : {"LL-00-0A-0B-FF-10-01", "LL-00-0A-0B-FF-10-01", "KK-00-0A-0B-FF-10-01", "XX-00-0A-0B-FF-10-01"}) {
    sys::global_add_atom(atom);
  }
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 7, window_, work_.string(), 0), 1);
  EXPECT_EQ(engine.WorkFolder(), work_.string());
  // The shared folder is the Default folder beside the box's folder.
  EXPECT_EQ(engine.SharedFolder(), (dir_ / "Users/Default").string());
  EXPECT_EQ(engine.MusicDbFolder(), (dir_ / "Users/Default/Temp/MusiDB").string());
  EXPECT_EQ(common::CUtilityTcp::BoxIdentity(), "00-0A-0B-FF-10-01");
  EXPECT_EQ(sys::global_find_atom("LL-00-0A-0B-FF-10-01"), 0);
  EXPECT_EQ(sys::global_find_atom("KK-00-0A-0B-FF-10-01"), 0);
  EXPECT_NE(sys::global_find_atom("XX-00-0A-0B-FF-10-01"), 0) << "only the read and key locks";
  EXPECT_EQ(engine.Settings().LanguageName, "ENGLISH");
  // Two references: the fixture's and the engine's.
  EXPECT_EQ(window_->refs(), 2u);

  // A second start runs on one engine; release lets the window go and empties the folders.
  ASSERT_EQ(engine.Initialize(view_, 7, window_, work_.string(), 0), 1);
  // A second Initialize takes no second reference.
  EXPECT_EQ(window_->refs(), 2u);
  EXPECT_EQ(engine.Release(), 1);
  // Release gives back the engine's reference, leaving only the fixture's.
  EXPECT_EQ(window_->refs(), 1u);
  EXPECT_EQ(engine.WorkFolder(), "");
  EXPECT_EQ(engine.Release(), 1) << "safe on an idle engine";
}

TEST_F(DllMainTest, FoldersAndIdentitiesThatDoNotFitAreRefusedOrLeftAlone) {
  Engine engine;
  // A path of 260 characters is refused with 0 and takes no window reference.
  EXPECT_EQ(engine.Initialize(view_, 0, window_, "/" + std::string(259, 'a'), 0), 0);
  EXPECT_FALSE(engine.Started());
  EXPECT_EQ(window_->refs(), 1u);

  // With a 32-character identity, start-up still succeeds but the lock atoms are left in place.
  std::string long_id(32, 'B');
  sys::global_add_atom("LL-" + long_id);
  sys::global_add_atom("KK-" + long_id);
  ASSERT_EQ(engine.Initialize(view_, 0, window_, (dir_ / "Users" / long_id).string(), 0), 1);
  EXPECT_NE(sys::global_find_atom("LL-" + long_id), 0);
  EXPECT_NE(sys::global_find_atom("KK-" + long_id), 0);
}

TEST_F(DllMainTest, ConfigurationSaveExchangesOnlyWhatChangedAndKeepsTheRest) {
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  // The box's answer to a query: its own video values.
  engine.answer.set_byte(bc::kType, 9);
  engine.answer.set_byte(bc::kVideoFormat, 1);
  engine.answer.set_byte(bc::kVideoOutput, 3);
  engine.answer.set_byte(bc::kDualModeTV, 1);
  engine.answer.set_byte(bc::kReserved8, 0x44);

  // Video values differ, screen values equal, no Option: a query.
  ASSERT_EQ(engine.ConfigurationSave("VIDEOFORMAT=0?VIDEOOUTPUT=2"), 1);
  // Two video values differ, yet only a single query block goes out, carrying the output 2 the
  // text asked for.
  ASSERT_EQ(engine.sent.size(), 1u);
  EXPECT_EQ(engine.sent[0].byte(bc::kType), bc::CC_QUERY);
  EXPECT_EQ(engine.sent[0].byte(bc::kVideoOutput), 2);
  // After the exchange the settings hold the box's answer, including its type and reserved byte,
  // not the values in the text.
  BoxConfig now = engine.Settings().box;
  EXPECT_EQ(now.byte(bc::kVideoFormat), 1) << "the box's own values";
  EXPECT_EQ(now.byte(bc::kVideoOutput), 3);
  EXPECT_EQ(now.byte(bc::kReserved8), 0x44);
  EXPECT_EQ(now.byte(bc::kType), 9);

  // Nothing changed, no Option: no exchange.
  engine.sent.clear();
  // The text equals the answer that was just stored, so nothing has changed.
  ASSERT_EQ(engine.ConfigurationSave("VIDEOFORMAT=1?VIDEOOUTPUT=3"), 1);
  EXPECT_TRUE(engine.sent.empty());

  // Option=1 with nothing changed still exchanges, as a command; what the text does not
  // name is sent as it stands.
  ASSERT_EQ(engine.ConfigurationSave("Option=1"), 1);
  ASSERT_EQ(engine.sent.size(), 1u);
  EXPECT_EQ(engine.sent[0].byte(bc::kType), bc::CC_COMMAND);
  // The command block carries a reset byte of 0.
  EXPECT_EQ(engine.sent[0].byte(bc::kReset), 0);
  EXPECT_EQ(engine.sent[0].byte(bc::kDualModeTV), 1);
  EXPECT_EQ(engine.sent[0].byte(bc::kReserved8), 0x44);

  // A changed on-screen-display timer makes it a settings change, whatever the Option.
  for (const char* text : {"OSDTIMER=5", "Option=3?OSDTIMER=6", "Option=1?OSDTIMER=7"}) {
    // Each of the three texts changes the timer to a new value, so every one must produce a block.
    engine.sent.clear();
    ASSERT_EQ(engine.ConfigurationSave(text), 1);
    ASSERT_EQ(engine.sent.size(), 1u) << text;
    EXPECT_EQ(engine.sent[0].byte(bc::kType), bc::kSettingsChange) << text;
  }
  // The last timer value sent is the one kept.
  EXPECT_EQ(engine.Settings().box.int32(bc::kOsdTimer), 7);

  // A box that does not answer leaves the settings as they were.
  engine.box_answers = false;
  engine.sent.clear();
  auto before = engine.Settings();
  auto start = std::chrono::steady_clock::now();
  // Snapshot taken before the save, so the helper thread waits for this save's block and not an
  // earlier one.
  const int queued = engine.queued;
  // Without this thread the save, which gets no answer, would keep waiting; Release from another
  // thread is what lets it return.
  std::thread release([&] {
    // Once the block went out, the save waits for the box's answer.
    testkit::wait_until([&] { return engine.queued > queued; }, 10s);
    engine.Release();
  });
  engine.ConfigurationSave("SCREENSAVERDELAY=99");
  release.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s) << "release ends the wait for the box";
  ASSERT_EQ(engine.sent.size(), 1u);
  // The unanswered save does not store 99.
  EXPECT_NE(engine.Settings().box.int32(bc::kScreenSaverDelay), 99);
  (void)before;
}

TEST_F(DllMainTest, FullSaveComparesWithTheSettingsFromBeforeTheExchange) {
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  // A thumbnail file that switching thumbnails off should remove.
  std::ofstream(work_ / "Temp/Thumbs/a.jpg") << "x";
  ASSERT_EQ(engine.ConfigurationSave("Option=1?VIDEOTHUMBNAIL=1?SKIPINTERVAL=45?SORTORDER=25"), 1);
  // Turning thumbnails on keeps the file.
  EXPECT_TRUE(fs::exists(work_ / "Temp/Thumbs/a.jpg"));
  EXPECT_EQ(engine.Settings().VideoThumbnail, 1);
  EXPECT_EQ(engine.Settings().SkipInterval, 45);
  EXPECT_EQ(engine.Settings().SortCode, 25);
  // The box answers, and the clean-up still sees that thumbnails were switched off.
  ASSERT_EQ(engine.ConfigurationSave("Option=1?VIDEOTHUMBNAIL=0"), 1);
  EXPECT_EQ(engine.Settings().VideoThumbnail, 0);
  // The file goes while the folder stays, because the clean-up compares against the settings from
  // before the box's answer overwrote them.
  EXPECT_FALSE(fs::exists(work_ / "Temp/Thumbs/a.jpg"));
  EXPECT_TRUE(fs::is_directory(work_ / "Temp/Thumbs"));
}

// Language -1 at start-up: the locale's language, stored back when the menus have it.
TEST_F(DllMainTest, LanguageFromTheLocale) {
  if (!locales_ready_) GTEST_SKIP() << "localedef cannot build the test locales";
  struct Case {
    const char* lang;
    const char* name;
    int stored;
  } cases[] = {
      {"en_US.UTF-8", "ENGLISH", 0}, {"en_GB.UTF-8", "ENGLISH", 0}, {"de_AT.UTF-8", "GERMAN", 1},
      {"es_ES.UTF-8", "SPANISH", -1}, {"zh_CN.UTF-8", "CHS", 8},    {"zh_TW.UTF-8", "CHT", 9},
      {"fi_FI.UTF-8", "FINNISH", -1}, {"C", "ENGLISH", 0},
  };
  // Gives each case its own box folder, from 00-0A-0B-FF-10-10 up to 00-0A-0B-FF-10-17, so one
  // case's saved configuration cannot feed the next.
  int n = 0;
  for (const auto& c : cases) {
    testing::LocaleEnvironment::Use(c.lang);
    const fs::path work = dir_ / "Users" / ("00-0A-0B-FF-10-" + std::to_string(10 + n++));
    fs::create_directories(work / "Temp");
    // A fresh copy of the default configuration, from which the stored language is read back.
    fs::copy_file(fs::path(QBX_SOURCE_DIR) / "uiengine/Users/Default/Temp/ConfigurationSet.xml",
                  work / "Temp/ConfigurationSet.xml");
    Engine engine;
    ASSERT_EQ(engine.Initialize(view_, 0, window_, work.string(), 0), 1);
    EXPECT_EQ(engine.Settings().LanguageName, c.name) << c.lang;
    // Spanish and Finnish are named but stored as -1.
    EXPECT_EQ(engine.Settings().Language, c.stored) << c.lang;
    // tmplanguage.xml is written for every language except English.
    EXPECT_EQ(fs::exists(work / "Temp/tmplanguage.xml"), std::string(c.name) != "ENGLISH") << c.lang;
    std::ifstream saved(work / "Temp/ConfigurationSet.xml");
    std::string text((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("id=\"LANGUAGE\" selected=\"" + std::to_string(c.stored) + "\""), std::string::npos)
        << c.lang << "\n" << text;
  }
}

TEST_F(DllMainTest, ExchangeAtConnectionQueriesThenSendsTheWholeBlock) {
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  // Sets the timer and subtitle size first, so the later block can show that they are kept.
  ASSERT_EQ(engine.ConfigurationSave("OSDTIMER=4?USERCUSTOMSUBTITLESIZE=20"), 1);
  engine.sent.clear();
  engine.answer.set_byte(bc::kVideoFormat, 1);
  engine.answer.set_byte(bc::kAspectRatio, 1);
  // A query, followed by a settings-change block that merges the box's video values with the
  // engine's own.
  EXPECT_EQ(engine.ExchangeBoxConfig(), 1);
  ASSERT_EQ(engine.sent.size(), 2u);
  EXPECT_EQ(engine.sent[0].byte(bc::kType), bc::CC_QUERY);
  EXPECT_EQ(engine.sent[1].byte(bc::kType), bc::kSettingsChange);
  EXPECT_EQ(engine.sent[1].byte(bc::kVideoFormat), 1);
  EXPECT_EQ(engine.sent[1].byte(bc::kAspectRatio), 1);
  EXPECT_EQ(engine.sent[1].int32(bc::kOsdTimer), 4);
  EXPECT_EQ(engine.sent[1].int32(bc::kUserCustomSubtitleSize), 20);

  // Without a box nothing is sent and nothing is waited for.
  CQuorvaleDLLMain bare;
  // A plain engine uses its real queue, with no box connected.
  ASSERT_EQ(bare.Initialize(view_, 0, window_, work_.string(), 0), 1);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(bare.ExchangeBoxConfig(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
}

TEST_F(DllMainTest, PageCallsThroughTheHostWindowAndInProcess) {
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  std::vector<std::uintptr_t> kinds;
  // Records the kind of each copy-data message and reports it as handled.
  window_->on_copy_data = [&](std::uintptr_t kind, const std::vector<std::uint8_t>&) {
    kinds.push_back(kind);
    return 1;
  };
  EXPECT_EQ(engine.CallPageScriptViaHost("DisplayPopupMessage", "a", std::string(300, 'b'), ""), 1);
  auto records = window_->CopyData();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(kinds, std::vector<std::uintptr_t>{1});
  auto call = browser::UnpackScriptCall(records[0]);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->function, "DisplayPopupMessage");
  EXPECT_EQ(call->arguments[0], "a");
  // The 300-character argument arrives cut to 259.
  EXPECT_EQ(call->arguments[1], std::string(259, 'b'));

  // The first argument shows up as the last field of the recorded message: 0 as false, 1 as true.
  engine.PostToHost(0, browser::WM_HOST_EVENT, 38, 1);
  engine.PostToHost(1, browser::WM_HOST_EVENT, 0, 4);
  EXPECT_EQ(window_->Messages(), (std::vector<browser::fake::Message>{{1124, 38, 1, false}, {1124, 0, 4, true}}));

  // Keys go to the page's key handler as decimal text.
  auto* document = new browser::fake::Document;
  document->Define("onKeyDownMenu", [](const std::vector<std::string>&) { return std::string("1"); });
  // Returns 0 because there is no document before DocumentComplete.
  EXPECT_EQ(engine.SendJavascriptEvent(38), 0) << "no document yet";
  EXPECT_EQ(engine.DocumentComplete(document), 1);
  EXPECT_EQ(engine.SendJavascriptEvent(38), 1);
  // The empty arguments are not passed, so the handler receives only "40".
  EXPECT_EQ(engine.CallJavascript("onKeyDownMenu", "", "40", ""), 1);
  EXPECT_EQ(document->Calls(), (std::vector<browser::fake::PageCall>{{"onKeyDownMenu", {"38"}},
                                                                     {"onKeyDownMenu", {"40"}}}));
  // The engine is released before the test drops the document it created.
  engine.Release();
  document->Release();
}

TEST_F(DllMainTest, APageCallWaitingForTheHostEndsWhenReleaseStarts) {
  // The host's thread is busy (in Release, in a real host): the copy-data call waits.
  struct Host {
    std::mutex mutex;
    std::condition_variable cv;
    bool entered = false, free = false, finished = false;
  };
  // Shared, so the callback, which is still blocked after Release, keeps this state alive.
  auto host = std::make_shared<Host>();
  window_->on_copy_data = [host](std::uintptr_t, const std::vector<std::uint8_t>&) {
    std::unique_lock lock(host->mutex);
    host->entered = true;
    host->cv.notify_all();
    // Holds the copy-data call for up to 10 s, until the test frees the host.
    host->cv.wait_for(lock, 10s, [&] { return host->free; });
    host->finished = true;
    host->cv.notify_all();
    return std::intptr_t{1};
  };
  Engine engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  auto call = std::async(std::launch::async, [&] { return engine.CallPageScriptViaHost("SetDuration", "a", "b", ""); });
  {
    std::unique_lock lock(host->mutex);
    ASSERT_TRUE(host->cv.wait_for(lock, 10s, [&] { return host->entered; }));
  }
  // Confirms the call is still waiting before Release starts.
  ASSERT_EQ(call.wait_for(0ms), std::future_status::timeout);
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(engine.Release(), 1);
  // Release makes the waiting call return 0, well under a second.
  EXPECT_EQ(call.get(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // The host takes the call later; nothing it needs has gone.
  std::unique_lock lock(host->mutex);
  // Freeing the host lets the abandoned callback finish; if it finishes, nothing it touches has
  // gone.
  host->free = true;
  host->cv.notify_all();
  EXPECT_TRUE(host->cv.wait_for(lock, 5s, [&] { return host->finished; }));
}

// Calls left waiting for a host that does not answer hold a thread each, up to a cap;
// past it a call is refused at once, and calls go again once the host answers.
TEST_F(DllMainTest, PageCallsWaitingForABusyHostAreCapped) {
  std::promise<void> host_free;
  std::shared_future<void> freed = host_free.get_future().share();
  auto entered = std::make_shared<std::atomic<int>>(0);
  // Captures by value, so blocked calls still hold the future and the counter.
  window_->on_copy_data = [freed, entered](std::uintptr_t, const std::vector<std::uint8_t>&) {
    ++*entered;
    freed.wait_for(30s);
    return std::intptr_t{1};
  };
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  // Not from the host's own thread: that one calls the host at once.
  auto call_page = [&] {
    // Each call runs on a thread of its own, none of them the host's.
    return std::async(std::launch::async, [&] { return engine.CallPageScriptViaHost("OnNotify", "1", "", ""); });
  };
  std::vector<std::future<int>> waiting;
  // Fills every slot up to the cap.
  for (int i = 0; i < kHostCallsInFlight; ++i) waiting.push_back(call_page());
  testkit::wait_until([&] { return *entered >= kHostCallsInFlight; }, 10s);
  ASSERT_EQ(*entered, kHostCallsInFlight);
  // One more call past the cap is refused at once with 0.
  EXPECT_EQ(call_page().get(), 0);
  host_free.set_value();
  for (auto& call : waiting) EXPECT_EQ(call.get(), 1);
  // With the host answering again, a new call goes through.
  EXPECT_EQ(call_page().get(), 1);
  engine.Release();
}

TEST_F(DllMainTest, DurationQueriesSetThePagesDurationAndQueueNothing) {
  const std::string wav = (dir_ / "tone.wav").string();
  // Needs ffmpeg to make a three-second tone.
  ASSERT_EQ(std::system(("ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=duration=3 '" + wav + "'").c_str()), 0);
  CQuorvaleDLLMain engine;
  ASSERT_EQ(engine.Initialize(view_, 0, window_, work_.string(), 0), 1);
  for (const std::string& path : {std::string("/films/a.MPG"), wav, (dir_ / "missing.mp3").string()}) {
    // Returns 1 for each path, including the missing file.
    EXPECT_EQ(engine.SendCommand(200, path), 1) << path;
  }
  std::vector<std::vector<std::string>> calls;
  for (const auto& record : window_->CopyData()) {
    auto call = browser::UnpackScriptCall(record);
    ASSERT_TRUE(call);
    calls.push_back({call->function, call->arguments[0], call->arguments[1], call->arguments[2]});
  }
  // The missing file makes no page call.
  EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{{"SetDuration", "/films/a.MPG", "01:01:01", ""},
                                                          {"SetDuration", wav, "00:00:03", ""}}));
  BoxCommand none;
  // Nothing is queued for the box.
  EXPECT_EQ(engine.Network().Commands().Pop(&none), 0);
  engine.Release();
}

TEST_F(DllMainTest, ConstructionClosesTheTvProgramsWindowsAndDoesNotLoopForever) {
  // This window unregisters itself on WM_DESTROY.
  auto* obedient = new browser::fake::HostWindow(kTvWindowClass, kTvWindowTitle);
  obedient->on_send = [&](const browser::fake::Message& m) -> std::intptr_t {
    if (m.message == browser::WM_DESTROY) browser::unregister_window(obedient);
    return 0;
  };
  browser::register_window(obedient);
  { Engine engine; }
  // A single message, because the loop stops once the window is gone.
  EXPECT_EQ(obedient->Messages().size(), 1u);
  obedient->Release();

  auto* stubborn = new browser::fake::HostWindow(kTvWindowClass, kTvWindowTitle);
  browser::register_window(stubborn);
  { Engine engine; }
  // The stubborn window gets exactly kTvWindowTries sent WM_DESTROY messages, and then the engine
  // gives up.
  EXPECT_EQ(stubborn->Messages().size(), static_cast<std::size_t>(kTvWindowTries));
  for (const auto& m : stubborn->Messages()) EXPECT_EQ(m, (browser::fake::Message{browser::WM_DESTROY, 0, 0, true}));
  // Unregistered before the test drops its reference.
  browser::unregister_window(stubborn);
  stubborn->Release();
}

}  // namespace
}  // namespace qbx::uiengine
