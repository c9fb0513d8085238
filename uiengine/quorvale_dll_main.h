#pragma once
// The engine's root object: one per loaded library. It owns the engine's modules, holds
// the folders and the per-box settings, starts and stops everything in order, and is
// the engine's only way to the host window. The network module and the state machine
// see it through the narrow interfaces they name.
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/browser/browser.h"
#include "uiengine/box/box_config.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/screen/capture_module.h"
#include "uiengine/box/network_module.h"
#include "uiengine/page/page_call_worker.h"
#include "platform/sys/event.h"
#include "uiengine/limits.h"
#include "uiengine/music/music_commands.h"
#include "uiengine/settings/settings_block.h"
#include "uiengine/state_machine.h"
#include "uiengine/page/web_page.h"

namespace qbx::uiengine {

// Box command numbers used here (the rest belong to the command queue and the state
// machine).
constexpr int kCommandConfiguration = 10;

constexpr int kPathUnits = 260;          // path buffers, with the terminator
constexpr int kChannelCount = 999;  // live-TV channel files are numbered 1 to 999
constexpr char kTvWindowClass[] = "ZelTVServerKillMeWinClass";
constexpr char kTvWindowTitle[] = "ZelTVServerKillMeWinTitle";

class CQuorvaleDLLMain : public NetworkActions, public StateActions {
 public:
  CQuorvaleDLLMain();
  ~CQuorvaleDLLMain() override;
  CQuorvaleDLLMain(const CQuorvaleDLLMain&) = delete;
  CQuorvaleDLLMain& operator=(const CQuorvaleDLLMain&) = delete;

  int Initialize(IUnknown* view, std::int32_t opaque, browser::IHostWindow* window,
                 const std::string& work_folder, int pipe);
  int Release();

  void SetContinueFlag(int on) override;
  int DocumentComplete(IUnknown* document);
  int SendJavascriptEvent(int key);
  int StartPlayListFile(const std::string& path);
  int PlayList_Init();
  int PlayList_Add(const std::string& path);
  int PlayList_Folder(const std::string& folder);
  int ConfigurationSave(const std::string& text);
  // A command for the box, queued with no configuration block.
  int SendCommand(int command, const std::string& text) { return QueueCommand(command, text, nullptr); }
  int ConfigurationInitialize() { return 1; }
  int CallJavascript(const std::string& function, const std::string& argument1, const std::string& argument2,
                     const std::string& argument3);
  int CallPageScriptViaHost(const std::string& function, const std::string& argument1,
                            const std::string& argument2, const std::string& argument3) override;
  // The same call without waiting: it runs in turn on the engine's page-call thread.
  void PostPageScriptViaHost(PageCall call) override;
  void PostToHost(int send, std::uint32_t message, std::uintptr_t wparam, std::intptr_t lparam) override;
  int ExchangeBoxConfig() override;
  // One exchange of the block with the box; callers hold the exchange lock and not the
  // settings lock, which the I/O thread needs while the box's answer is on its way.
  int WaitBoxConfig(BoxConfig& block);
  void SaveConfiguration(int mode);
  int PrepareWorkFolder(const std::string& work_folder);
  int PrepareDirectoryInfo(int kind, const std::string& folder);
  // The page's playlist, library and favourites commands.
  int XMLFileAdd(const std::string& text);
  int XMLFileRemove(const std::string& text);
  int XMLHandle(const std::string& text);
  int XMLFavoritesAdd(int kind, const std::string& folder);
  int XMLFavoritesRemove(int kind, const std::string& folder);
  int XMLSaveStateInfo(const std::string& folder);
  int XMLSort(int kind);
  int GetWebPageInfo(std::string* page_name, std::string* focused_id) override;
  // What the state machine asks of the engine.
  int SendStateCommand(const StateCommand& command) override;
  void StopOSD() override;
  void ReleaseBoxLock() override;
  ControlValues& SharedValues() override { return network_.Values(); }
  CStateMachine& StateMachine() override { return state_machine_; }
  void RestartStateMachine() override { state_machine_.Initialize(this); }
  static std::string GetLanguageName(int id);
  static int GetLanguageId(const std::string& name);

  // The receive loop stores the box's answer to a configuration request here before it
  // sets the per-process configuration event.
  void StoreBoxConfigAnswer(const BoxConfig& answer) override;
  static std::string ConfigEventName();

  // Read access for the engine's modules.
  SettingsBlock Settings() override;
  std::string WorkFolder() override;
  std::string SharedFolder();
  std::string MusicDbFolder();
  int SortKind() const { return sort_kind_; }
  int SortAscending() const { return sort_ascending_; }
  bool Started() const { return started_; }
  CWebPage& WebPage() { return web_page_; }
  CNetworkModule& Network() { return network_; }
  // Live TV: tuning belongs to no operation of the engine yet; it is only told.
  void TuneChannel(int channel) override;
  int ChannelCount() const override { return kChannelCount; }

 protected:
  // Hands a command to the box's command queue: 1 when queued. There is no queue
  // until the network module runs.
  virtual int QueueCommand(int command, const std::string& text, const BoxConfig* config);

 private:
  browser::IHostWindow* HostWindow();  // with a reference, or null
  // The commands, pointed at the current folders.
  MusicCommands& Music();
  void DeleteThumbnails();

  // The network module comes first: it stops before anything it uses goes.
  CWebPage web_page_;
  CStateMachine state_machine_;
  CCaptureBuffer capture_buffer_;
  CCaptureModule capture_module_;
  std::unique_ptr<sys::Event> frame_event_;
  std::unique_ptr<sys::Event> update_request_event_;

  std::mutex window_mutex_;
  browser::IHostWindow* host_window_ = nullptr;

  // One configuration exchange with the box at a time; never taken on the I/O thread.
  std::mutex exchange_mutex_;
  // The settings block.
  std::recursive_mutex settings_mutex_;
  std::string work_folder_;
  std::string shared_folder_;
  std::string music_db_folder_;
  SettingsBlock settings_;
  int sort_kind_ = 1;
  int sort_ascending_ = 1;
  // Holds the active playlist's name; used on the host's thread only.
  MusicCommands music_{MusicFolders{}};

  std::mutex answer_mutex_;
  BoxConfig box_answer_;

  std::atomic<bool> releasing_{false};
  std::atomic<unsigned> releases_{0};
  std::thread::id host_thread_;  // the thread the host calls the exports on
  // Also ends the page calls waiting for the host's thread: that thread may itself be
  // waiting in Release for the I/O thread.
  // Shared with the threads that carry page calls: they may outlive the engine.
  std::shared_ptr<std::atomic<int>> calls_in_flight_ = std::make_shared<std::atomic<int>>(0);
  PageCallWorker page_calls_;

  CNetworkModule network_;
  bool started_ = false;
};

}  // namespace qbx::uiengine
