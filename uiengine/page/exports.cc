// The library's exports and its application object. Each export turns the host's
// arguments into plain texts and numbers and forwards to the main object.
#include "uiengine/page/exports.h"

#include <optional>
#include <string>

#include "common/tcp/box_atoms.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "script_call_record.h"
#include "uiengine/netshare/netshare.h"
#include "uiengine/quorvale_dll_main.h"
#include "uiengine/settings/settings_text.h"

namespace {

using qbx::uiengine::CQuorvaleDLLMain;

// Counted in UTF-16 units: 259 units pass, 260 are refused.
constexpr std::size_t kMaxCommandUnits = 259;

// One engine per loaded library: built when the library is loaded, released when it
// is unloaded.
class CQuorvaleApp {
 public:
  CQuorvaleDLLMain main;
};
// A static object: its CQuorvaleDLLMain is constructed at load and destroyed at unload.
CQuorvaleApp theApp;

// The BSTR read as a terminated string; null is an empty text.
std::u16string Units(const BSTR* text) {
  // A null pointer and a null BSTR both give an empty text; otherwise the units up to the first
  // zero unit are copied.
  if (!text || !*text) return {};
  return std::u16string(*text);
}
std::string Text(const BSTR* text) { return qbx::base::utf16_to_utf8(Units(text)); }
// Takes the address so that a null BSTR passed by value follows the same rule.
std::string Text(BSTR text) { return Text(&text); }

template <class F>
int Guarded(F&& f) {
  // Any exception becomes 0, so the host sees a throw the same way it sees a failure.
  try {
    return f();
  } catch (...) {
    return 0;
  }
}

}  // namespace

extern "C" {

int DLLInitialize(IUnknown* view, std::int32_t opaque, qbx::browser::IHostWindow* window, BSTR* work_folder,
                  BSTR* pipe_text) {
  return Guarded([&] {
    int pipe = qbx::uiengine::DecimalValue(Text(pipe_text));
    return theApp.main.Initialize(view, opaque, window, Text(work_folder), pipe);
  });
}

int DLLRelease() {
  return Guarded([] { return theApp.main.Release(); });
}

int DLLSendCommand(int command, BSTR* text) {
  return Guarded([&] {
    std::u16string units = Units(text);
    // A text that does not fit the command's buffer is refused, never cut.
    if (units.size() > kMaxCommandUnits) return 0;
    std::string value = qbx::base::utf16_to_utf8(units);
    qbx::base::trace("DLLSendCommand:%s", value.c_str());
    // A play command clears the continue flag before the command is forwarded.
    if (command == qbx::uiengine::kCommandPlay) {
      qbx::base::debug_output("PLAY");
      theApp.main.SetContinueFlag(0);
    }
    return theApp.main.SendCommand(command, value);
  });
}

int DLLDocumentComplete(IUnknown* document) {
  return Guarded([&] { return theApp.main.DocumentComplete(document); });
}

int DLLSendJavascriptEvent(int key) {
  return Guarded([&] { return theApp.main.SendJavascriptEvent(key); });
}

int DLLStartPlayListFile(BSTR* path) {
  return Guarded([&] { return theApp.main.StartPlayListFile(Text(path)); });
}

int DLLPlayList_Init() {
  return Guarded([] { return theApp.main.PlayList_Init(); });
}

int DLLPlayList_Add(BSTR* path) {
  return Guarded([&] { return theApp.main.PlayList_Add(Text(path)); });
}

int DLLConfigurationInitialize() {
  return Guarded([] { return theApp.main.ConfigurationInitialize(); });
}

int DLLConfigurationSave(BSTR* text) {
  return Guarded([&] { return theApp.main.ConfigurationSave(Text(text)); });
}

int GetLocalPathFromShareInfo(BSTR server, BSTR share, BSTR* out) {
  return Guarded([&] {
    // Without somewhere to write, the call fails at once; otherwise *out is nulled first, so any
    // failure leaves it null.
    if (!out) return 0;
    *out = nullptr;
    std::string server_text = Text(server);
    std::string local;
    // An empty server text goes down as a null pointer, which the header takes to mean this
    // computer.
    int result = qbx::netshare::GetLocalPathOfShare(server_text.empty() ? nullptr : server_text.c_str(), Text(share), local);
    // Only a result of 1 allocates a BSTR for the host.
    if (result == 1) *out = qbx::com::bstr_from_utf8(local);
    return result;
  });
}

int DLLCallJavascript(const void* record) {
  return Guarded([&] {
    if (!record) return 0;
    // Exactly script_call::kSize bytes are read from the record; a record that does not unpack
    // gives 0.
    auto call = qbx::browser::UnpackScriptCall(
        std::span(static_cast<const std::uint8_t*>(record), qbx::browser::script_call::kSize));
    if (!call) return 0;
    // Only the first three arguments are forwarded.
    return theApp.main.CallJavascript(call->function, call->arguments[0], call->arguments[1], call->arguments[2]);
  });
}

int DLLPrepareDirectoryInfo(int kind, BSTR* folder) {
  return Guarded([&] { return theApp.main.PrepareDirectoryInfo(kind, Text(folder)); });
}

int DLLXMLFavoritesAdd(int kind, BSTR* folder) {
  return Guarded([&] { return theApp.main.XMLFavoritesAdd(kind, Text(folder)); });
}
int DLLXMLFavoritesRemove(int kind, BSTR* folder) {
  return Guarded([&] { return theApp.main.XMLFavoritesRemove(kind, Text(folder)); });
}
int DLLXMLSaveStateInfo(BSTR* folder) {
  return Guarded([&] { return theApp.main.XMLSaveStateInfo(Text(folder)); });
}
int DLLXMLSort(int kind) {
  return Guarded([&] { return theApp.main.XMLSort(kind); });
}
// The mode and the first text mean nothing to the commands.
int DLLXMLFileAdd(int, BSTR*, BSTR* text) {
  return Guarded([&] { return theApp.main.XMLFileAdd(Text(text)); });
}
int DLLXMLFileRemove(int, BSTR*, BSTR* text) {
  return Guarded([&] { return theApp.main.XMLFileRemove(Text(text)); });
}
int DLLXMLHandle(BSTR* text) {
  return Guarded([&] { return theApp.main.XMLHandle(Text(text)); });
}

int DLLPrepareWorkFolder(BSTR* work_folder) {
  return Guarded([&] { return theApp.main.PrepareWorkFolder(Text(work_folder)); });
}

int DLLPlayList_Folder(BSTR* folder) {
  return Guarded([&] { return theApp.main.PlayList_Folder(Text(folder)); });
}

}  // extern "C"
