// A transcoder for the dialog's tests, registered in place of the real class.
#include "tools/offlinetranscode/tests/fake_transcoder.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/com/bstr.h"
#include "testkit/transcoder_stub.h"

namespace {

// The size of each chunk the worker delivers.
constexpr std::size_t kChunk = 4096;

// Answers ITranscoder from a memory copy of the loaded file, or from a counting byte pattern for a
// station. The bytes are pushed through the dialog's callback from a worker thread, and every call
// is logged for the tests to compare.
class FakeTranscoder final : public qbx::testkit::TranscoderStub, public IFakeTranscoder {
 public:
  using TranscoderStub::TranscoderStub;
  // Joining here means the worker never runs past the object's lifetime.
  ~FakeTranscoder() override { halt(); }
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override {
    // Only the test interface is added here; every other id goes to the stub.
    if (riid == IID_IFakeTranscoder) return GetInterface(static_cast<IFakeTranscoder*>(this), object);
    return TranscoderStub::NonDelegatingQueryInterface(riid, object);
  }

  // ITranscoder
  HRESULT CanTranscodeFile(BSTR filename, unsigned char*) override {
    // The worker is stopped first so that it does not read data_ or offset_ while they are reset.
    halt();
    const std::string path = qbx::com::bstr_to_utf8(filename);
    log("CanTranscodeFile " + path);
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file into memory; a FIFO would block here until a writer appears.
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::lock_guard g(lock_);
    radio_ = false;
    offset_ = 0;
    position_ = 0;
    // Only a read error other than end of file gives E_FAIL.
    if (!in.good() && !in.eof()) return E_FAIL;
    // An empty file, or one whose first seven bytes are "CORRUPT", is refused with an error
    // result; data_ is replaced only on success.
    if (bytes.empty() || std::string(bytes.begin(), bytes.begin() + std::min<std::size_t>(7, bytes.size())) == "CORRUPT")
      return static_cast<HRESULT>(0xA0140002);
    data_ = std::move(bytes);
    return S_OK;
  }
  // Loading a station resets the byte count and position to 0; a later Start after Stop resumes
  // from where the worker stopped.
  HRESULT CanTranscodeRadio(BSTR filename, unsigned char*) override {
    halt();
    const std::string text = qbx::com::bstr_to_utf8(filename);
    log("CanTranscodeRadio " + text);
    std::lock_guard g(lock_);
    radio_ = true;
    offset_ = 0;
    position_ = 0;
    // Empty text, or text beginning with "BAD", is refused.
    return text.empty() || text.rfind("BAD", 0) == 0 ? static_cast<HRESULT>(0xA0140030) : S_OK;
  }
  HRESULT NumRadioPlaylistEntries(LONG* num) override {
    if (num) *num = 0;
    return S_OK;
  }
  // Start is logged even when a scripted result refuses it, so tests can see the attempt.
  HRESULT Start() override {
    log("Start");
    if (start_result_ != S_OK) return start_result_;
    // Any earlier worker is joined first, because assigning to a joinable std::thread would end
    // the program.
    halt();
    stop_ = false;
    worker_ = std::thread([this] { run(); });
    return S_OK;
  }
  // After halt returns, the worker has exited, so no callback runs after Stop; offset_ and
  // position_ are kept.
  HRESULT Stop() override {
    log("Stop");
    halt();
    return S_OK;
  }
  // The position is in the same units as kFakeDuration, where 30,000,000 is the 3 s that the
  // dialog shows.
  HRESULT GetPosition(LONGLONG* now) override {
    if (!now) return E_POINTER;
    std::lock_guard g(lock_);
    *now = position_;
    return S_OK;
  }
  HRESULT GetDuration(LONGLONG* total) override {
    if (!total) return E_POINTER;
    std::lock_guard g(lock_);
    *total = radio_ ? 0 : kFakeDuration;
    return S_OK;
  }
  HRESULT SetCallback(unsigned long func, unsigned char* context) override {
    log(std::string("SetCallback ") + (func ? "1" : "0"));
    std::lock_guard g(lock_);
    // The callback arrives as an integer and is turned back into a function pointer through
    // uintptr_t.
    callback_ = reinterpret_cast<TranscoderDataCallback>(static_cast<std::uintptr_t>(func));
    context_ = context;
    return S_OK;
  }
  HRESULT SetClock(unsigned char on) override {
    log("SetClock " + std::to_string(on));
    return S_OK;
  }

  // IFakeTranscoder
  HRESULT SetStartResult(HRESULT hr) override {
    // These are atomic because the worker reads the delay while the dialog thread can set it.
    start_result_ = hr;
    return S_OK;
  }
  HRESULT SetChunkDelay(LONG ms) override {
    delay_ms_ = ms;
    return S_OK;
  }
  HRESULT GetLog(BSTR* out) override {
    if (!out) return E_POINTER;
    std::lock_guard g(lock_);
    *out = qbx::com::bstr_from_utf8(log_);
    return S_OK;
  }

 private:
  void log(const std::string& line) {
    std::lock_guard g(lock_);
    log_ += line + "\n";
  }

  // Sets stop_ and joins. The worker checks stop_ only between chunks, so this can wait up to one
  // chunk delay.
  void halt() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
  }

  void run() {
    std::vector<std::uint8_t> chunk(kChunk);
    while (!stop_) {
      // Sleeping before each chunk means even the first chunk arrives one delay after Start.
      std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms_.load()));
      TranscoderDataCallback cb;
      std::uint8_t* ctx;
      std::size_t n = 0;
      bool ended = false;
      {
        // The callback and context are copied under the lock, and the callback is called after the
        // lock is released, so the dialog's GetPosition calls are not held up while a chunk is
        // written.
        std::lock_guard g(lock_);
        cb = callback_;
        ctx = context_;
        if (radio_) {
          // Byte i of the station stream is i % 251, so a chunk starting at offset 4096 begins
          // with 80.
          for (std::size_t i = 0; i < kChunk; ++i) chunk[i] = static_cast<std::uint8_t>((offset_ + i) % 251);
          n = kChunk;
          offset_ += n;
          // Each chunk advances the position by the delay in ms times 10,000: at 20 ms, that is
          // 200,000 per chunk.
          position_ += static_cast<LONGLONG>(delay_ms_.load()) * 10'000;
        } else if (data_.empty()) {
          // A refused file leaves no data, and the worker ends without sending anything.
          return;
        } else {
          // The last piece is shorter: 9,000 bytes go out as 4096, 4096 and 808.
          n = std::min(kChunk, data_.size() - offset_);
          std::copy_n(data_.begin() + static_cast<std::ptrdiff_t>(offset_), n, chunk.begin());
          offset_ += n;
          // The position scales the bytes sent to the duration: 4,096 of 9,000 gives 30,000,000 ×
          // 4096 / 9000 = 13,653,333.
          position_ = kFakeDuration * static_cast<LONGLONG>(offset_) / static_cast<LONGLONG>(data_.size());
          ended = offset_ >= data_.size();
        }
      }
      if (n && cb) cb(chunk.data(), static_cast<std::uint32_t>(n), ctx);
      // stop_ stays false here; Stop or the next Start or load only joins the finished thread.
      if (ended) return;  // the end: the position stays at the duration
    }
  }

  // Guards log_, data_, radio_, offset_, position_, callback_ and context_ between the dialog
  // thread and the worker.
  std::mutex lock_;
  std::string log_;
  std::vector<char> data_;
  bool radio_ = false;
  std::size_t offset_ = 0;
  LONGLONG position_ = 0;
  TranscoderDataCallback callback_ = nullptr;
  std::uint8_t* context_ = nullptr;
  std::atomic<HRESULT> start_result_{S_OK};
  std::atomic<LONG> delay_ms_{5};
  std::atomic<bool> stop_{false};
  std::thread worker_;
};

}  // namespace

// Registers FakeTranscoder's factory under CLSID_Transcoder; this is how the fixture's
// CoCreateInstance reaches this class.
CFactoryTemplate g_Templates[] = {
    {u"Transcoder Class", &CLSID_Transcoder, qbx::testkit::TranscoderStub::Create<FakeTranscoder>},
};
int g_cTemplates = sizeof(g_Templates) / sizeof(g_Templates[0]);
