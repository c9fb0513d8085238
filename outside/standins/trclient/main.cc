// trclient: stands in for the programs that drive the transcoder. It creates the object by
// its class id, writes every encoded chunk to OUT (made anew), opens FILE and makes each
// CALL by the method's name, printing "NAME 0xHHHHHHHH [value]".
//
//   trclient FILE OUT CALL...      (FILE "-": no file is opened)
//     Start, Stop, Pause, Resume, NormalSpeed, StopSeeking, GetPosition, GetDuration,
//     GetState, NumRadioPlaylistEntries: no argument (values print after the code);
//     SetPosition=SECONDS, FastForward=SECONDS, FastRewind=SECONDS, StartSeeking=0|1,
//     SetClock=0|1, SetAVSync=0|1, SetVideoFormat=N, Ctrl=N, GetRadioPlaylistEntry=I,
//     CanTranscodeFile=PATH, CanTranscodeRadio=NAME;
//     SetCallback=0 unhooks, SetCallback hooks again (both print the bytes received so far);
//     sleep=MS; bytes: the bytes and chunks received so far; more: waits until more bytes
//     come than when it began (E_FAIL after 20 s without);
//     end: waits until the position reaches the duration (E_FAIL at once when the stream
//     is stopped, as after a refused Start, and after 20 s without progress).
//   Trick play as the streaming server drives it: Start, Pause, StartSeeking=1 (or 0) and the
//   transcoder jumps 10 s per picture by itself; FastForward and FastRewind are the jumps it
//   makes, refused (E_FAIL) unless paused and seeking. StopSeeking, Stop, Start play on.

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/com.h"
#include "itranscoder.h"

namespace {

constexpr auto kEndStall = std::chrono::seconds(20);
constexpr auto kEndPoll = std::chrono::milliseconds(100);

// The chunks go through a 64 KiB stdio buffer, as ffmpeg buffers what it writes: a
// write call for every 2 KiB pack would be the client's cost, not the transcoder's.
constexpr size_t kOutBuffer = 64 << 10;

struct Output {
  std::FILE* file = nullptr;
  std::unique_ptr<char[]> buffer;  // stdio's own would be one block (4 KiB), whatever size is asked
  std::atomic<unsigned long long> bytes{0}, chunks{0};
};

void on_data(std::uint8_t* data, std::uint32_t length, std::uint8_t* context) {
  auto* out = reinterpret_cast<Output*>(context);
  std::fwrite(data, 1, length, out->file);
  out->bytes += length;
  ++out->chunks;
}

void print_call(const std::string& name, HRESULT hr, const std::string& value = "") {
  std::printf("%s 0x%08X%s%s\n", name.c_str(), static_cast<unsigned>(hr), value.empty() ? "" : " ", value.c_str());
  std::fflush(stdout);
}

// A BSTR holding the text, freed with the holder.
struct Bstr {
  BSTR b;
  explicit Bstr(const std::string& text) : b(SysAllocString(qbx::base::utf8_to_utf16(text).c_str())) {}
  ~Bstr() { SysFreeString(b); }
};

LONGLONG seconds_to_time(const std::string& text) { return LONGLONG(std::strtod(text.c_str(), nullptr) * 1e7); }

HRESULT wait_for_end(ITranscoder* t) {
  LONGLONG duration = 0, last = -1;
  t->GetDuration(&duration);
  auto progress = std::chrono::steady_clock::now();
  for (;;) {
    LONGLONG now = 0;
    HRESULT hr = t->GetPosition(&now);
    if (FAILED(hr)) return hr;
    if (duration > 0 && now >= duration) return S_OK;
    // A stopped stream never gets there.
    ULONG state = 0;
    if (t->GetState(&state) == S_OK && state == 0) return E_FAIL;
    if (now != last) {
      last = now;
      progress = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - progress > kEndStall) {
      return E_FAIL;
    }
    std::this_thread::sleep_for(kEndPoll);
  }
}

HRESULT wait_for_more(const Output& out) {
  const unsigned long long before = out.bytes.load();
  const auto until = std::chrono::steady_clock::now() + kEndStall;
  while (out.bytes.load() == before) {
    if (std::chrono::steady_clock::now() > until) return E_FAIL;
    std::this_thread::sleep_for(kEndPoll);
  }
  return S_OK;
}

int run(ITranscoder* t, Output& out, const std::string& file, int argc, char** argv) {
  auto hook = [&] { return t->SetCallback(reinterpret_cast<unsigned long>(&on_data), reinterpret_cast<unsigned char*>(&out)); };
  print_call("SetCallback", hook());
  if (file != "-") {
    Bstr name(file);
    print_call("CanTranscodeFile", t->CanTranscodeFile(name.b, nullptr));
  }
  for (int i = 0; i < argc; ++i) {
    const std::string call = argv[i];
    const size_t eq = call.find('=');
    const std::string name = call.substr(0, eq);
    const bool has_arg = eq != std::string::npos;
    const std::string arg = has_arg ? call.substr(eq + 1) : std::string();
    const long number = std::strtol(arg.c_str(), nullptr, 0);
    if (name == "Start") print_call(name, t->Start());
    else if (name == "Stop") print_call(name, t->Stop());
    else if (name == "Pause") print_call(name, t->Pause());
    else if (name == "Resume") print_call(name, t->Resume());
    else if (name == "NormalSpeed") print_call(name, t->NormalSpeed());
    else if (name == "StopSeeking") print_call(name, t->StopSeeking());
    else if (name == "StartSeeking") print_call(name, t->StartSeeking(char(number != 0)));
    else if (name == "FastForward") print_call(name, t->FastForward(std::strtod(arg.c_str(), nullptr)));
    else if (name == "FastRewind") print_call(name, t->FastRewind(std::strtod(arg.c_str(), nullptr)));
    else if (name == "SetClock") print_call(name, t->SetClock(static_cast<unsigned char>(number)));
    else if (name == "SetAVSync") print_call(name, t->SetAVSync(static_cast<unsigned char>(number)));
    else if (name == "SetVideoFormat") print_call(name, t->SetVideoFormat(static_cast<unsigned char>(number)));
    else if (name == "SetPosition") {
      LONGLONG at = seconds_to_time(arg);
      print_call(name, t->SetPosition(&at));
    } else if (name == "GetPosition" || name == "GetDuration") {
      LONGLONG v = 0;
      HRESULT hr = name == "GetPosition" ? t->GetPosition(&v) : t->GetDuration(&v);
      print_call(name, hr, std::to_string(v));
    } else if (name == "GetState") {
      ULONG v = 0;
      HRESULT hr = t->GetState(&v);
      print_call(name, hr, std::to_string(v));
    } else if (name == "Ctrl") {
      // The call comes first: arguments are evaluated in no fixed order.
      LONG v = 0;
      HRESULT hr = t->Ctrl(LONG(number), &v);
      print_call(name, hr, std::to_string(v));
    } else if (name == "NumRadioPlaylistEntries") {
      LONG v = 0;
      HRESULT hr = t->NumRadioPlaylistEntries(&v);
      print_call(name, hr, std::to_string(v));
    } else if (name == "GetRadioPlaylistEntry") {
      BSTR title = nullptr, link = nullptr;
      HRESULT hr = t->GetRadioPlaylistEntry(LONG(number), &title, &link);
      std::string value;
      if (SUCCEEDED(hr))
        value = qbx::base::utf16_to_utf8(title ? title : u"") + " " + qbx::base::utf16_to_utf8(link ? link : u"");
      SysFreeString(title);
      SysFreeString(link);
      print_call(name, hr, value);
    } else if (name == "CanTranscodeFile" || name == "CanTranscodeRadio") {
      Bstr text(arg);
      print_call(name, name == "CanTranscodeFile" ? t->CanTranscodeFile(text.b, nullptr)
                                                  : t->CanTranscodeRadio(text.b, nullptr));
    } else if (name == "SetCallback") {
      HRESULT hr = has_arg && number == 0 ? t->SetCallback(0, nullptr) : hook();
      print_call(name, hr, std::to_string(out.bytes.load()));
    } else if (name == "bytes") {
      print_call(name, S_OK, std::to_string(out.bytes.load()) + " " + std::to_string(out.chunks.load()));
    } else if (name == "more") {
      HRESULT hr = wait_for_more(out);
      print_call(name, hr, std::to_string(out.bytes.load()));
    } else if (name == "sleep") {
      std::this_thread::sleep_for(std::chrono::milliseconds(number));
      print_call(name, S_OK);
    } else if (name == "end") {
      HRESULT hr = wait_for_end(t);
      LONGLONG now = 0;
      t->GetPosition(&now);
      print_call(name, hr, std::to_string(now));
    } else {
      print_call(name, E_NOTIMPL);
    }
    // What came in so far is in the file once a call has answered.
    std::fflush(out.file);
  }
  return 0;
}

void print_usage(std::FILE* to) {
  std::fprintf(to,
               "usage: trclient FILE OUT CALL...   (FILE \"-\": no file is opened)\n"
               "calls: Start Stop Pause Resume NormalSpeed StopSeeking GetPosition GetDuration GetState\n"
               "       NumRadioPlaylistEntries SetPosition=S FastForward=S FastRewind=S StartSeeking=0|1\n"
               "       SetClock=0|1 SetAVSync=0|1 SetVideoFormat=N Ctrl=N GetRadioPlaylistEntry=I\n"
               "       CanTranscodeFile=PATH CanTranscodeRadio=NAME SetCallback[=0] sleep=MS bytes more end\n");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    print_usage(stdout);
    return 0;
  }
  // FILE "-" is no option; any other word with a "-" before the calls is one we do not know.
  const bool unknown_option = (argc > 1 && argv[1][0] == '-' && argv[1][1] != '\0') || (argc > 2 && argv[2][0] == '-');
  if (argc < 3 || unknown_option) {
    print_usage(stderr);
    return 1;
  }
  Output out;
  // A new file each run: what an earlier run left must not pass for this one's output.
  out.file = std::fopen(argv[2], "wbe");
  if (!out.file) {
    std::perror(argv[2]);
    return 1;
  }
  out.buffer = std::make_unique<char[]>(kOutBuffer);
  std::setvbuf(out.file, out.buffer.get(), _IOFBF, kOutBuffer);
  CoInitialize(nullptr);
  ITranscoder* t = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_Transcoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITranscoder,
                                reinterpret_cast<void**>(&t));
  print_call("CoCreateInstance", hr);
  int rc = 2;
  if (SUCCEEDED(hr) && t) {
    rc = run(t, out, argv[1], argc - 3, argv + 3);
    t->Stop();
    t->SetCallback(0, nullptr);
    t->Release();
  }
  CoUninitialize();
  // A chunk that could not be written leaves the stream's error flag, which the close
  // does not report by itself.
  const bool lost = std::ferror(out.file) != 0;
  if (std::fclose(out.file) != 0 || lost) {
    std::fprintf(stderr, "%s: not every chunk was written\n", argv[2]);
    return 1;
  }
  return rc;
}
