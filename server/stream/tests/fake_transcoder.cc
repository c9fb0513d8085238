// A scripted stand-in for the transcoder, registered under the transcoder's and the
// live-TV class: zelsms loads it in place of the real object. The file named by
// FAKE_TRANSCODER_SCRIPT (read at each creation) holds key=value lines:
//   open=HEX      result of CanTranscodeFile / CanTranscodeRadio (0)
//   start=HEX     result of Start (0); start_ok=N: the first N Starts succeed all the same
//   duration=N    100 ns units (0); duration_fails=1 makes GetDuration fail
//   total=N       bytes the stream holds, then it is at its end (0: endless)
//   source=PATH   the bytes come from this file (total = its size); else a known pattern
//   chunk=N       bytes per callback (65536); interval_ms=N pause between them (0)
//   position=N    GetPosition always answers this; else duration * sent / total
// Each call is appended as one line to the file named by FAKE_TRANSCODER_LOG.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"
#include "server/stream/tests/fake_transcoder_pattern.h"
#include "server/stream/transcode_session.h"
#include "testkit/transcoder_stub.h"

namespace {

void log_call(const std::string& line) {
  const char* path = std::getenv("FAKE_TRANSCODER_LOG");
  if (!path) return;
  int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::string l = line + "\n";
  (void)!::write(fd, l.data(), l.size());
  ::close(fd);
}

std::map<std::string, std::string> read_script() {
  std::map<std::string, std::string> kv;
  const char* path = std::getenv("FAKE_TRANSCODER_SCRIPT");
  if (!path) return kv;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return kv;
}

class FakeTranscoder final : public qbx::testkit::TranscoderStub {
 public:
  explicit FakeTranscoder(LPUNKNOWN outer) : TranscoderStub(outer) {
    auto kv = read_script();
    auto num = [&](const char* key, long long def) {
      auto it = kv.find(key);
      return it == kv.end() ? def : std::strtoll(it->second.c_str(), nullptr, 0);
    };
    open_hr_ = static_cast<HRESULT>(num("open", 0));
    start_hr_ = static_cast<HRESULT>(num("start", 0));
    starts_ok_ = num("start_ok", 0);
    duration_ = num("duration", 0);
    duration_fails_ = num("duration_fails", 0) != 0;
    total_ = num("total", 0);
    chunk_ = static_cast<std::uint32_t>(num("chunk", 65536));
    interval_ms_ = static_cast<int>(num("interval_ms", 0));
    stop_ms_ = static_cast<int>(num("stop_ms", 0));
    fixed_position_ = num("position", -1);
    if (kv.count("source")) {
      std::ifstream f(kv["source"], std::ios::binary);
      source_.assign(std::istreambuf_iterator<char>(f), {});
      total_ = static_cast<long long>(source_.size());
    }
  }
  ~FakeTranscoder() override {
    halt();
    log_call("Destroyed");
  }

  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    if (riid == zelsms::IID_ITranscoder2) return GetInterface(static_cast<ITranscoder*>(this), object);
    return TranscoderStub::NonDelegatingQueryInterface(riid, object);
  }


  HRESULT CanTranscodeFile(BSTR filename, unsigned char* abilities) override {
    log_call("CanTranscodeFile");
    if (abilities) *abilities = 0;
    // As the real one: a name it cannot open is a failed open.
    if (::access(qbx::com::bstr_to_utf8(filename).c_str(), R_OK) != 0) return E_FAIL;
    return open_hr_;
  }
  HRESULT CanTranscodeRadio(BSTR, unsigned char* abilities) override {
    log_call("CanTranscodeRadio");
    if (abilities) *abilities = 0;
    return open_hr_;
  }
  HRESULT Start() override {
    log_call("Start");
    if (starts_ok_ > 0)
      --starts_ok_;
    else if (start_hr_ != S_OK)
      return start_hr_;
    std::lock_guard<std::mutex> g(mu_);
    paused_ = false;
    if (!producer_.joinable()) {
      stop_ = false;
      producer_ = std::thread([this] { produce(); });
    }
    wake_.notify_all();
    return S_OK;
  }
  HRESULT Stop() override {
    log_call("Stop");
    // A slow graph's stop: holds the caller's clean-up open.
    if (stop_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(stop_ms_));
    halt();
    return S_OK;
  }
  HRESULT Pause() override {
    log_call("Pause");
    std::lock_guard<std::mutex> g(mu_);
    paused_ = true;
    return S_OK;
  }
  HRESULT GetPosition(LONGLONG* now) override {
    if (!now) return E_POINTER;
    std::lock_guard<std::mutex> g(mu_);
    if (fixed_position_ >= 0) {
      *now = fixed_position_;
    } else if (total_ > 0 && duration_ > 0) {
      *now = static_cast<LONGLONG>(static_cast<__int128>(duration_) * sent_ / total_);
    } else {
      *now = 0;
    }
    return S_OK;
  }
  HRESULT SetPosition(LONGLONG* now) override {
    if (!now) return E_POINTER;
    log_call("SetPosition " + std::to_string(*now));
    std::lock_guard<std::mutex> g(mu_);
    if (total_ > 0 && duration_ > 0) sent_ = static_cast<long long>(static_cast<__int128>(total_) * *now / duration_);
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* total) override {
    log_call("GetDuration");
    if (!total) return E_POINTER;
    if (duration_fails_) return E_FAIL;
    *total = duration_;
    return S_OK;
  }
  HRESULT SetCallback(unsigned long func, unsigned char* context) override {
    log_call(func ? "SetCallback" : "SetCallback0");
    std::lock_guard<std::mutex> g(mu_);
    callback_ = reinterpret_cast<TranscoderDataCallback>(func);
    context_ = context;
    return S_OK;
  }
  HRESULT StopSeeking() override {
    log_call("StopSeeking");
    return S_OK;
  }
  HRESULT StartSeeking(char forward) override {
    log_call(std::string("StartSeeking ") + (forward ? "1" : "0"));
    std::lock_guard<std::mutex> g(mu_);
    paused_ = false;
    wake_.notify_all();
    return S_OK;
  }
  HRESULT Ctrl(LONG code, LONG* ret) override {
    log_call("Ctrl " + std::to_string(code));
    if (ret) *ret = 0;
    return S_OK;
  }

 private:
  void halt() {
    {
      std::lock_guard<std::mutex> g(mu_);
      stop_ = true;
      wake_.notify_all();
    }
    if (producer_.joinable()) producer_.join();
  }

  void produce() {
    std::vector<std::uint8_t> buf;
    for (;;) {
      TranscoderDataCallback cb;
      std::uint8_t* ctx;
      long long from, n;
      {
        std::unique_lock<std::mutex> g(mu_);
        wake_.wait_for(g, std::chrono::milliseconds(20), [&] { return stop_ || (!paused_ && !at_end()); });
        if (stop_) return;
        if (paused_ || at_end()) continue;
        cb = callback_;
        ctx = context_;
        from = sent_;
        n = total_ > 0 ? std::min<long long>(chunk_, total_ - sent_) : chunk_;
      }
      buf.resize(static_cast<std::size_t>(n));
      for (long long i = 0; i < n; ++i) {
        buf[i] = source_.empty() ? zelsms::test::fake_stream_byte(from + i) : source_[from + i];
      }
      // Called outside the lock: the callback may wait for room until it is cancelled.
      if (cb) cb(buf.data(), static_cast<std::uint32_t>(n), ctx);
      {
        // The position moves once the chunk is delivered (unless it was set meanwhile).
        std::lock_guard<std::mutex> g(mu_);
        if (sent_ == from) sent_ = from + n;
      }
      if (interval_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(interval_ms_));
    }
  }
  bool at_end() const { return total_ > 0 && sent_ >= total_; }

  HRESULT open_hr_ = S_OK, start_hr_ = S_OK;
  long long duration_ = 0, total_ = 0, fixed_position_ = -1, starts_ok_ = 0;
  bool duration_fails_ = false;
  std::uint32_t chunk_ = 65536;
  int stop_ms_ = 0;
  int interval_ms_ = 0;
  std::vector<std::uint8_t> source_;

  std::mutex mu_;
  std::condition_variable wake_;
  std::thread producer_;
  bool stop_ = false, paused_ = false;
  long long sent_ = 0;
  TranscoderDataCallback callback_ = nullptr;
  std::uint8_t* context_ = nullptr;
};

}  // namespace

CFactoryTemplate g_Templates[] = {
    {u"Fake Transcoder", &CLSID_Transcoder, qbx::testkit::TranscoderStub::Create<FakeTranscoder>},
    {u"Fake Live TV", &zelsms::CLSID_LiveTv, qbx::testkit::TranscoderStub::Create<FakeTranscoder>},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
