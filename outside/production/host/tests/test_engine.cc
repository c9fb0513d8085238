// A scripted engine for the host's tests, installed in their program folder as
// libQbxMedia.so. It keeps what the host hands it and, from a thread of its own, does
// what the test asks over a local socket (QBX_TEST_ENGINE_SOCKET), one line each way:
//   post W L             posts message 1124 to the host window
//   copydata F A1 A2 A3  a blocking copy-data page call ("-" is an empty argument)
//   draw X Y             draws the view and answers the pixel's "B G R"
//   sink                 sets a view-change sink;  sinks  answers how often it was told
//   userdata             answers the window's user data
//   turn F MS W L        a copy-data call of F from another thread and, MS ms later,
//                        message 1124 (W, L) posted while the call waits
//   copybench N          N copy-data page calls of "Args"; answers the microseconds
//   copybench-ui N       the same from the host's thread (through a key event 65535)
// QBX_TEST_ENGINE_INIT=0 makes DLLInitialize fail; QBX_TEST_ENGINE_SINK=1 sets a sink at
// start-up and writes "engine: first repaint" when it is first told.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug_log.h"
#include "script_call_record.h"
#include "uiengine/page/exports.h"

namespace {

using namespace qbx::browser;

IBrowserView* g_view = nullptr;
IHostWindow* g_window = nullptr;
IHTMLDocument2* g_document = nullptr;
int g_listener = -1;
std::atomic<int> g_client{-1};
std::thread g_control;
std::atomic<int> g_sinks{0};
int g_ui_bench_calls = 0;
std::promise<long long> g_ui_bench;

struct Sink : IViewChangeSink {
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IViewChangeSink) {
      *out = this;
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  void OnViewChange() override {
    if (++g_sinks == 1) qbx::base::debug_output("engine: first repaint");
  }
} g_sink;

std::string Do(const std::string& line) {
  std::istringstream in(line);
  std::string verb;
  in >> verb;
  if (verb == "post") {
    unsigned long w = 0;
    long l = 0;
    in >> w >> l;
    g_window->PostMessage(WM_HOST_EVENT, w, l);
    return "ok";
  }
  if (verb == "copydata") {
    std::string f, a[3];
    in >> f >> a[0] >> a[1] >> a[2];
    for (auto& x : a) {
      if (x == "-") x.clear();
    }
    auto record = PackScriptCall(f, a[0], a[1], a[2]);
    return "copydata " + std::to_string(g_window->SendCopyData(1, record.data(), record.size()));
  }
  if (verb == "draw") {
    int x = 0, y = 0;
    in >> x >> y;
    std::vector<std::uint8_t> surface(720 * 576 * 3);
    if (FAILED(g_view->Draw(surface.data(), 720, 576, 720 * 3)) || x < 0 || y < 0 || x >= 720 || y >= 576) {
      return "draw failed";
    }
    const std::uint8_t* p = surface.data() + (y * 720 + x) * 3;
    return "pixel " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " " + std::to_string(p[2]);
  }
  if (verb == "sink") return g_view->SetViewChangeSink(&g_sink) == S_OK ? "ok" : "failed";
  if (verb == "sinks") return std::to_string(g_sinks.load());
  if (verb == "userdata") return std::to_string(g_window->GetUserData());
  if (verb == "turn") {
    std::string f;
    int ms = 0;
    unsigned long w = 0;
    long l = 0;
    in >> f >> ms >> w >> l;
    auto record = PackScriptCall(f, "", "", "");
    std::thread call([&] { g_window->SendCopyData(1, record.data(), record.size()); });
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    g_window->PostMessage(WM_HOST_EVENT, w, l);
    call.join();
    return "ok";
  }
  if (verb == "copybench-ui") {
    in >> g_ui_bench_calls;
    g_ui_bench = std::promise<long long>();
    auto done = g_ui_bench.get_future();
    g_window->PostMessage(WM_HOST_EVENT, 65535, 1);
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return "timeout";
    return std::to_string(done.get());
  }
  if (verb == "copybench") {
    int n = 0;
    in >> n;
    auto record = PackScriptCall("Args", "a", "", "");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) g_window->SendCopyData(1, record.data(), record.size());
    return std::to_string(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
  }
  return "unknown";
}

void Serve() {
  for (;;) {
    int client = ::accept4(g_listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) return;
    g_client = client;
    std::string pending;
    char buffer[512];
    ssize_t n;
    while ((n = ::recv(client, buffer, sizeof buffer, 0)) > 0) {
      pending.append(buffer, static_cast<std::size_t>(n));
      std::size_t end;
      while ((end = pending.find('\n')) != std::string::npos) {
        std::string reply = Do(pending.substr(0, end)) + "\n";
        pending.erase(0, end + 1);
        ::send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
    }
    g_client = -1;
    ::close(client);
  }
}

std::string Text(BSTR* text) { return text && *text ? qbx::com::bstr_to_utf8(*text) : std::string(); }

}  // namespace

extern "C" {

int DLLInitialize(IUnknown* view, std::int32_t, IHostWindow* window, BSTR* dir, BSTR* pipe) {
  qbx::base::debug_output("engine: initialize " + Text(dir) + " [" + Text(pipe) + "]");
  const char* init = std::getenv("QBX_TEST_ENGINE_INIT");
  if (init && std::strcmp(init, "0") == 0) return 0;
  view->QueryInterface(IID_IBrowserView, reinterpret_cast<void**>(&g_view));
  g_window = window;
  g_window->AddRef();
  const char* sink = std::getenv("QBX_TEST_ENGINE_SINK");
  if (sink && std::strcmp(sink, "1") == 0) g_view->SetViewChangeSink(&g_sink);
  const char* path = std::getenv("QBX_TEST_ENGINE_SOCKET");
  if (path && *path) {
    g_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path, sizeof address.sun_path - 1);
    if (::bind(g_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(g_listener, 4) != 0) {
      return 0;
    }
    g_control = std::thread(Serve);
  }
  return 1;
}

int DLLRelease() {
  qbx::base::debug_output("engine: release");
  if (g_listener >= 0) ::shutdown(g_listener, SHUT_RDWR);
  if (int client = g_client; client >= 0) ::shutdown(client, SHUT_RDWR);
  if (g_control.joinable()) g_control.join();
  if (g_listener >= 0) ::close(g_listener);
  g_listener = -1;
  if (g_document) g_document->Release();
  if (g_view) g_view->Release();
  if (g_window) g_window->Release();
  g_document = nullptr;
  g_view = nullptr;
  g_window = nullptr;
  return 1;
}

int DLLDocumentComplete(IUnknown* document) {
  if (g_document) g_document->Release();
  g_document = nullptr;
  return document && SUCCEEDED(document->QueryInterface(IID_IHTMLDocument2, reinterpret_cast<void**>(&g_document)))
             ? 1
             : 0;
}

int DLLSendJavascriptEvent(int key) {
  if (key == 65535 && g_ui_bench_calls > 0) {
    auto record = PackScriptCall("Args", "a", "", "");
    auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < g_ui_bench_calls; ++i) g_window->SendCopyData(1, record.data(), record.size());
    g_ui_bench.set_value(
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count());
    return 1;
  }
  IDispatch* script = nullptr;
  if (!g_document || FAILED(g_document->get_Script(&script))) return 0;
  qbx::com::Bstr name("onKeyDownMenu");
  BSTR names[] = {name.get()};
  DISPID id = 0;
  int result = 0;
  if (SUCCEEDED(script->GetIDsOfNames(IID_NULL, names, 1, 0, &id))) {
    VARIANT arg;
    VariantInit(&arg);
    arg.vt = VT_BSTR;
    arg.bstrVal = qbx::com::bstr_from_utf8(std::to_string(key));
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT out;
    VariantInit(&out);
    result = SUCCEEDED(script->Invoke(id, IID_NULL, 0, DISPATCH_METHOD, &params, &out, nullptr, nullptr)) ? 1 : 0;
    VariantClear(&arg);
    VariantClear(&out);
  }
  script->Release();
  return result;
}

int DLLSendCommand(int, BSTR*) { return 1; }
int DLLStartPlayListFile(BSTR*) { return 1; }
int DLLPlayList_Init() { return 1; }
int DLLPlayList_Add(BSTR*) { return 1; }
int DLLConfigurationInitialize() { return 1; }
int DLLConfigurationSave(BSTR*) { return 1; }
int GetLocalPathFromShareInfo(BSTR, BSTR, BSTR* out) {
  if (out) *out = nullptr;
  return 0;
}
int DLLCallJavascript(const void*) { return 1; }
int DLLPrepareDirectoryInfo(int, BSTR*) { return 1; }
int DLLXMLFavoritesAdd(int, BSTR*) { return 1; }
int DLLXMLFavoritesRemove(int, BSTR*) { return 1; }
int DLLXMLSaveStateInfo(BSTR*) { return 1; }
int DLLXMLSort(int) { return 1; }
int DLLPrepareWorkFolder(BSTR*) { return 1; }
int DLLPlayList_Folder(BSTR*) { return 1; }
int DLLXMLFileAdd(int, BSTR*, BSTR*) { return 1; }
int DLLXMLFileRemove(int, BSTR*, BSTR*) { return 1; }
int DLLXMLHandle(BSTR*) { return 1; }

}  // extern "C"
