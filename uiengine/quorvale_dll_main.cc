#include "uiengine/quorvale_dll_main.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "common/musiclib/xml_map.h"
#include "common/tcp/box_atoms.h"
#include "common/tcp/utility_tcp.h"
#include "common/utility/utility.h"
#include "platform/base/byte_order.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "script_call_record.h"
#include "platform/sys/atoms.h"
#include "platform/sys/named_event.h"
#include "platform/base/paths.h"
#include "uiengine/settings/configuration_set.h"
#include "uiengine/debug_line.h"
#include "uiengine/music/directory_info.h"
#include "uiengine/settings/language.h"
#include "uiengine/page/page_name.h"
#include "uiengine/settings/settings_text.h"
#include "uiengine/settings/xml_environment.h"

namespace qbx::uiengine {
namespace {

namespace bc = box_config;

// The host program's folder: the menu pages and the settings template.
std::string InstallFolder() {
  auto program = base::program_path();
  auto install = program ? base::folder_of(*program) : std::nullopt;
  return install ? *install : std::string(".");
}

// Texts of the engine live in 260-unit buffers.
std::string CutToBuffer(const std::string& text) {
  std::u16string units = base::utf8_to_utf16(text);
  if (units.size() <= kPathUnits - 1) return text;
  units.resize(kPathUnits - 1);
  return base::utf16_to_utf8(units);
}

bool FitsBuffer(const std::string& text) { return base::utf8_to_utf16(text).size() <= kPathUnits - 1; }

std::string AfterLastSlash(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CQuorvaleDLLMain::CQuorvaleDLLMain() {
  base::debug_output("DLL::INIT 0816");
  CoInitialize(nullptr);
  // Close the outside TV program; a window that ignores WM_DESTROY is not waited for
  // forever.
  for (int tries = 0; tries < kTvWindowTries; ++tries) {
    browser::IHostWindow* tv = browser::find_window(kTvWindowClass, kTvWindowTitle);
    if (!tv) break;
    tv->SendMessage(browser::WM_DESTROY, 0, 0);
    tv->Release();
  }
}

CQuorvaleDLLMain::~CQuorvaleDLLMain() {
  Release();
  CoUninitialize();
}

browser::IHostWindow* CQuorvaleDLLMain::HostWindow() {
  std::lock_guard lock(window_mutex_);
  if (host_window_) host_window_->AddRef();
  return host_window_;
}

int CQuorvaleDLLMain::Initialize(IUnknown* view, std::int32_t opaque, browser::IHostWindow* window,
                                 const std::string& work_folder, int pipe) {
  Release();
  host_thread_ = std::this_thread::get_id();
  // A work folder that does not fit its buffer is refused, not cut.
  if (!FitsBuffer(work_folder)) return 0;
  {
    std::lock_guard lock(window_mutex_);
    host_window_ = window;
    if (host_window_) host_window_->AddRef();
  }
  {
    std::lock_guard lock(settings_mutex_);
    work_folder_ = work_folder;
    auto slash = work_folder.rfind('/');
    shared_folder_ = (slash == std::string::npos ? std::string() : work_folder.substr(0, slash)) + "/Default";
    music_db_folder_ = shared_folder_ + "/Temp/MusiDB";
    // A box's first start reads the template its file is about to be copied from.
    LoadConfigurationSet(ConfigurationSetToLoad(work_folder_, InstallFolder()), settings_);
    sort_kind_ = settings_.SortCode / 10;
    sort_ascending_ = settings_.SortCode % 10 == 5 ? 1 : 0;
  }
  PrepareWorkFolder(work_folder);
  frame_event_ = std::make_unique<sys::Event>();
  update_request_event_ = std::make_unique<sys::Event>();
  started_ = true;
  const auto run_page_call = [this](const PageCall& c) {
    CallPageScriptViaHost(c.function, c.argument1, c.argument2, c.argument3);
  };
  if (!page_calls_.Start(run_page_call) ||
      !capture_buffer_.Create(kCaptureCapacity, frame_event_.get(), opaque) || !state_machine_.Initialize(this) ||
      !network_.Initialize(kUiPort, frame_event_.get(), &capture_buffer_, update_request_event_.get(), this, pipe) ||
      !capture_module_.Initialize(view, opaque, &capture_buffer_, &web_page_)) {
    Release();
    return 0;
  }
  common::XmlMapLoad(MusicDbFolder() + "/map_map.xml");
  return 1;
}

int CQuorvaleDLLMain::Release() {
  // Waits for the box's answers end now; they hold the exchange lock.
  releasing_ = true;
  ++releases_;
  // First, so that a video start's pause on the I/O thread ends before the join.
  state_machine_.Uninitialize();
  network_.Uninitialize();
  page_calls_.Stop();  // its call in flight ends on the release
  capture_module_.Uninitialize();
  capture_buffer_.Destroy();
  frame_event_.reset();
  update_request_event_.reset();
  {
    std::lock_guard lock(settings_mutex_);
    work_folder_.clear();
    shared_folder_.clear();
    music_db_folder_.clear();
    settings_ = SettingsBlock{};
  }
  music_.ClearActivePlaylist();
  {
    std::lock_guard lock(window_mutex_);
    if (host_window_) host_window_->Release();
    host_window_ = nullptr;
  }
  started_ = false;
  releasing_ = false;
  return 1;
}

void CQuorvaleDLLMain::SetContinueFlag(int on) { network_.SetContinueFlag(on); }

void CQuorvaleDLLMain::TuneChannel(int channel) {
  char line[48];
  std::snprintf(line, sizeof line, "TUNE CHANNEL %d", channel);
  base::debug_output(line);
}

int CQuorvaleDLLMain::DocumentComplete(IUnknown* document) {
  web_page_.SetDocument(document);
  return 1;
}

int CQuorvaleDLLMain::SendJavascriptEvent(int key) {
  if (!state_machine_.FilterKey(key)) return 0;
  std::string text = std::to_string(key);
  return web_page_.CallJScript("onKeyDownMenu", &text, nullptr, nullptr);
}

int CQuorvaleDLLMain::StartPlayListFile(const std::string& path) { return state_machine_.StartPlayListFile(path); }
int CQuorvaleDLLMain::PlayList_Init() { return state_machine_.PlayList_Init(); }
int CQuorvaleDLLMain::PlayList_Add(const std::string& path) { return state_machine_.PlayList_Add(path); }
int CQuorvaleDLLMain::PlayList_Folder(const std::string& folder) {
  return state_machine_.PlayList_Create(folder, WorkFolder());
}

int CQuorvaleDLLMain::SendStateCommand(const StateCommand& command) {
  if (!network_.Connected()) return 0;
  return network_.SendCommand(command.command, &command.path, nullptr,
                              command.has_menu ? command.menu.data() : nullptr,
                              command.has_params ? command.params.data() : nullptr);
}

void CQuorvaleDLLMain::StopOSD() { network_.Osd().StopOSD(); }

void CQuorvaleDLLMain::ReleaseBoxLock() { common::CUtilityTcp::ReleaseBoxLock(); }
int CQuorvaleDLLMain::PrepareDirectoryInfo(int kind, const std::string& folder) {
  std::string work;
  SettingsBlock settings;
  int sort_kind = 1, ascending = 1;
  {
    // A long listing holds up no configuration exchange.
    std::lock_guard lock(settings_mutex_);
    work = work_folder_;
    settings = settings_;
    sort_kind = sort_kind_;
    ascending = sort_ascending_;
  }
  if (work.empty()) return 0;
  return uiengine::PrepareDirectoryInfo(kind, work, folder, settings, settings.box, sort_kind, ascending);
}

MusicCommands& CQuorvaleDLLMain::Music() {
  std::lock_guard lock(settings_mutex_);
  music_.SetFolders(MusicFolders{music_db_folder_, shared_folder_, work_folder_});
  return music_;
}

int CQuorvaleDLLMain::XMLFileAdd(const std::string& text) { return Music().FileAdd(text); }
int CQuorvaleDLLMain::XMLFileRemove(const std::string& text) { return Music().FileRemove(text); }
int CQuorvaleDLLMain::XMLFavoritesAdd(int kind, const std::string& folder) {
  return Music().FavoritesAdd(kind, folder);
}
int CQuorvaleDLLMain::XMLFavoritesRemove(int kind, const std::string& folder) {
  return Music().FavoritesRemove(kind, folder);
}
int CQuorvaleDLLMain::XMLSaveStateInfo(const std::string& folder) { return Music().SaveStateInfo(folder); }

int CQuorvaleDLLMain::XMLHandle(const std::string& text) {
  // The library's lock is not held here: the state machine plays outside it.
  return Music().Handle(text, [this](const std::string& folder, const std::string& file) {
    return state_machine_.PlayList_CreateFromList(folder, file);
  });
}

int CQuorvaleDLLMain::XMLSort(int kind) {
  common::CXML list;
  if (!LoadItemList(WorkFolder(), list)) return 0;
  int ascending = 1;
  {
    std::lock_guard lock(settings_mutex_);
    if (kind == sort_kind_) {
      sort_ascending_ = sort_ascending_ ? 0 : 1;
    } else {
      sort_ascending_ = 1;
      sort_kind_ = kind;
    }
    ascending = sort_ascending_;
    // Kinds above 2 all store as 30: they come back as kind 3 at the next start. A kind
    // outside the list's keys is stored all the same; reckoned wide so no kind overflows.
    const std::int64_t code = std::min<std::int64_t>(10 * std::int64_t{kind} + 5 * sort_ascending_, 30);
    settings_.SortCode = static_cast<std::int32_t>(std::max<std::int64_t>(code, INT32_MIN));
    SaveConfiguration(1);
  }
  return SortItemList(WorkFolder(), list, kind, ascending);
}

int CQuorvaleDLLMain::CallJavascript(const std::string& function, const std::string& argument1,
                                     const std::string& argument2, const std::string& argument3) {
  return web_page_.CallJScript(function, &argument1, &argument2, &argument3);
}

int CQuorvaleDLLMain::CallPageScriptViaHost(const std::string& function, const std::string& argument1,
                                            const std::string& argument2, const std::string& argument3) {
  base::trace("JS=>%s %s %s %s", function.c_str(), argument1.c_str(), argument2.c_str(), argument3.c_str());
  const unsigned releases = releases_;
  if (releasing_) return 0;
  browser::IHostWindow* window = HostWindow();
  if (!window) return 1;
  auto packed = browser::PackScriptCall(function, argument1, argument2, argument3);
  if (std::this_thread::get_id() == host_thread_) {
    // The host's own thread: the host runs the call at once.
    window->SendCopyData(browser::script_call::kCopyDataKind, packed.data(), static_cast<std::uint32_t>(packed.size()));
    window->Release();
    return 1;
  }
  // The call runs on a thread of its own, so that this caller can give up when Release
  // starts; the thread owns the record and the window until the host took the call.
  struct Call {
    std::vector<std::uint8_t> record;
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
  };
  // Threads of calls the host never answered pile up only to a cap.
  if (calls_in_flight_->fetch_add(1) >= kHostCallsInFlight) {
    calls_in_flight_->fetch_sub(1);
    window->Release();
    DebugLine("JS DROPPED %s: host busy", function.c_str());
    return 0;
  }
  auto call = std::make_shared<Call>();
  call->record.assign(packed.begin(), packed.end());
  try {
    std::thread([call, window, in_flight = calls_in_flight_] {
      window->SendCopyData(browser::script_call::kCopyDataKind, call->record.data(),
                           static_cast<std::uint32_t>(call->record.size()));
      window->Release();
      in_flight->fetch_sub(1);
      std::lock_guard lock(call->mutex);
      call->done = true;
      call->cv.notify_all();
    }).detach();
  } catch (const std::system_error& e) {
    // No thread to be had: this call is dropped, the caller goes on.
    calls_in_flight_->fetch_sub(1);
    window->Release();
    DebugLine("JS DROPPED %s: %s", function.c_str(), e.what());
    return 0;
  }
  std::unique_lock lock(call->mutex);
  // A release that started, even one already over, ends the wait.
  while (!call->done && !releasing_ && releases_ == releases) {
    call->cv.wait_for(lock, std::chrono::milliseconds(kAnswerPollMs));
  }
  return call->done ? 1 : 0;
}

void CQuorvaleDLLMain::PostPageScriptViaHost(PageCall call) {
  base::trace("JS~>%s", call.function.c_str());
  page_calls_.Post(std::move(call));
}

void CQuorvaleDLLMain::PostToHost(int send, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) {
  browser::IHostWindow* window = HostWindow();
  if (!window) return;
  if (send) {
    window->SendMessage(message, wparam, lparam);
  } else {
    window->PostMessage(message, wparam, lparam);
  }
  window->Release();
}

int CQuorvaleDLLMain::QueueCommand(int command, const std::string& text, const BoxConfig* config) {
  // Without a box nobody would take or answer the command.
  if (command != kCommandDuration && !network_.Connected()) return 0;
  return network_.SendCommand(command, &text, config);
}

std::string CQuorvaleDLLMain::ConfigEventName() { return uiengine::ConfigEventName(); }

void CQuorvaleDLLMain::StoreBoxConfigAnswer(const BoxConfig& answer) {
  std::lock_guard lock(answer_mutex_);
  box_answer_ = answer;
}

int CQuorvaleDLLMain::WaitBoxConfig(BoxConfig& block) {
  auto event = sys::NamedEvent::create(ConfigEventName(), true, false);
  if (!event) return 0;
  event->reset();  // a signal left from an earlier exchange is no answer to this one
  bool answered = false;
  // A release that started, even one already over, ends the wait.
  const unsigned releases = releases_;
  if (QueueCommand(kCommandConfiguration, std::string(), &block) == 1) {
    for (int waited = 0; waited < kConfigAnswerWaitMs && !releasing_ && releases_ == releases;
         waited += kAnswerPollMs) {
      if (event->wait(kAnswerPollMs) == sys::WaitResult::Signaled) {
        answered = true;
        break;
      }
    }
  }
  {
    std::lock_guard lock(answer_mutex_);
    if (answered && block.byte(bc::kType) == bc::CC_QUERY) {
      std::copy_n(box_answer_.bytes.begin(), bc::kQueryAnswerBytes, block.bytes.begin());
    }
    box_answer_ = BoxConfig{};
  }
  event->reset();
  return answered ? 1 : 0;
}

int CQuorvaleDLLMain::ExchangeBoxConfig() {
  std::lock_guard exchange(exchange_mutex_);
  BoxConfig block;
  {
    std::lock_guard lock(settings_mutex_);
    block = settings_.box;
  }
  // The waits run without the settings lock: the I/O thread takes it for a box message
  // that comes before the answer, and must go on to read that answer.
  block.set_byte(bc::kType, bc::CC_QUERY);
  WaitBoxConfig(block);
  block.set_byte(bc::kType, bc::kSettingsChange);
  const int answered = WaitBoxConfig(block);
  {
    std::lock_guard lock(settings_mutex_);
    settings_.box = block;
  }
  if (!answered) return 0;
  SaveConfiguration(0);
  return 1;
}

void CQuorvaleDLLMain::SaveConfiguration(int mode) {
  std::lock_guard lock(settings_mutex_);
  if (work_folder_.empty()) return;
  SaveConfigurationSet(work_folder_ + "/Temp/ConfigurationSet.xml", settings_, mode);
}

int CQuorvaleDLLMain::ConfigurationSave(const std::string& text) {
  std::lock_guard exchange(exchange_mutex_);
  std::unique_lock lock(settings_mutex_);
  // Start from the current block, so that what the text does not name (subtitle mode,
  // dual-mode TV, the reserved bytes, the language) is kept and sent as it is.
  SettingsBlock start = settings_;
  start.box.set_byte(bc::kType, 0);
  start.box.set_byte(bc::kReset, 0);
  SettingsText parsed = ApplySettingsText(text, start);
  SettingsBlock& next = parsed.block;
  if (parsed.language_set) next.LanguageName = CutToBuffer(GetLanguageName(next.Language));
  const SettingsBlock before = settings_;

  const BoxConfig& now = settings_.box;
  const bool screen_same = next.box.int32(bc::kScreenSaverDelay) == now.int32(bc::kScreenSaverDelay) &&
                           next.box.byte(bc::kScreenSaver) == now.byte(bc::kScreenSaver) &&
                           next.box.int32(bc::kOsdTimer) == now.int32(bc::kOsdTimer);
  const bool video_same = next.box.byte(bc::kVideoFormat) == now.byte(bc::kVideoFormat) &&
                          next.box.byte(bc::kVideoOutput) == now.byte(bc::kVideoOutput) &&
                          next.box.byte(bc::kFlickerControl) == now.byte(bc::kFlickerControl) &&
                          next.box.byte(bc::kAspectRatio) == now.byte(bc::kAspectRatio);
  if (!(video_same && screen_same && next.box.byte(bc::kType) != bc::CC_COMMAND)) {
    if (!screen_same) next.box.set_byte(bc::kType, bc::kSettingsChange);
    lock.unlock();  // as in ExchangeBoxConfig
    const int answered = WaitBoxConfig(next.box);
    lock.lock();
    if (answered) {
      settings_ = next;
      SaveConfiguration(0);
    }
  }

  if (parsed.full_save) {
    // Compared with the block from before the exchange, so that a box that answered
    // does not hide a changed thumbnail or language setting.
    if (next.VideoThumbnail != before.VideoThumbnail) {
      settings_.VideoThumbnail = next.VideoThumbnail;
      if (next.VideoThumbnail == 0) DeleteThumbnails();
    }
    if (!base::ci_equal(next.LanguageName, before.LanguageName)) {
      settings_.Language = next.Language;
      PrepareWorkFolder(work_folder_);
    }
    settings_.SkipInterval = next.SkipInterval;
    settings_.SlideShowInterval = next.SlideShowInterval;
    settings_.SortCode = next.SortCode;
    SaveConfiguration(1);
  }
  return 1;
}

void CQuorvaleDLLMain::DeleteThumbnails() {
  if (work_folder_.empty()) return;
  common::CUtility::DeleteFolderFiles(work_folder_ + "/Temp/Thumbs", "*.*");
}

int CQuorvaleDLLMain::PrepareWorkFolder(const std::string& work_folder) {
  if (!FitsBuffer(work_folder)) return 0;
  std::lock_guard lock(settings_mutex_);
  // The box identity names the per-box atoms; one that does not fit its field names
  // none, and the atoms are left alone.
  std::string identity = AfterLastSlash(work_folder);
  if (!identity.empty() && common::CUtilityTcp::SetBoxIdentity(identity)) {
    // Stale locks of an earlier host process.
    common::delete_every_copy(std::string(common::kReadLockPrefix) + identity);
    common::delete_every_copy(std::string(common::kKeyLockPrefix) + identity);
  }
  CheckXMLEnvironment(work_folder, InstallFolder());
  std::string name = CutToBuffer(GetLanguageName(settings_.Language));
  if (name.empty()) name = "ENGLISH";
  settings_.LanguageName = UpperAscii(name);
  if (settings_.Language == -1) {
    settings_.Language = GetLanguageId(settings_.LanguageName);
    SaveConfiguration(1);
  }
  return PrepareLanguageInfo(work_folder, settings_.LanguageName);
}

int CQuorvaleDLLMain::GetWebPageInfo(std::string* page_name, std::string* focused_id) {
  return web_page_.GetWebPageInfo(page_name, focused_id);
}

std::string CQuorvaleDLLMain::GetLanguageName(int id) { return uiengine::GetLanguageName(id); }
int CQuorvaleDLLMain::GetLanguageId(const std::string& name) { return uiengine::GetLanguageId(name); }

SettingsBlock CQuorvaleDLLMain::Settings() {
  std::lock_guard lock(settings_mutex_);
  return settings_;
}
std::string CQuorvaleDLLMain::WorkFolder() {
  std::lock_guard lock(settings_mutex_);
  return work_folder_;
}
std::string CQuorvaleDLLMain::SharedFolder() {
  std::lock_guard lock(settings_mutex_);
  return shared_folder_;
}
std::string CQuorvaleDLLMain::MusicDbFolder() {
  std::lock_guard lock(settings_mutex_);
  return music_db_folder_;
}

}  // namespace qbx::uiengine
