#include "platform/dshow/ffmpeg/network_source.h"

#include <atomic>
#include <cstring>

#include "platform/base/text.h"
#include "platform/com/memory.h"

namespace qbx::dshow::av {
namespace {

// An MMS stream read front to back.
class StreamBytes : public ByteSource {
 public:
  ~StreamBytes() override {
    if (io_) avio_closep(&io_);
  }

  // The link's "mms://" becomes each of the protocols in turn.
  bool open(const std::string& rest) {
    for (const char* scheme : {"mmsh://", "mmst://"}) {
      // Each attempt builds a fresh dictionary, because avio_open2 may consume entries; what is
      // left is freed right after.
      AVDictionary* options = nullptr;
      av_dict_set_int(&options, "rw_timeout", kNetworkReadTimeoutUs, 0);
      // Polled by libavformat during blocking connects and reads; a nonzero return aborts them.
      AVIOInterruptCB cb{&StreamBytes::interrupted, this};
      const std::string url = scheme + rest;
      const int r = avio_open2(&io_, url.c_str(), AVIO_FLAG_READ, &cb, &options);
      av_dict_free(&options);
      if (r >= 0) return true;
      // Cleared so the next scheme starts from a null context.
      io_ = nullptr;
    }
    return false;
  }

  int read(int64_t pos, uint8_t* buffer, int length) override {
    // Forward only: a skip is read and dropped, a step back fails.
    while (pos_ < pos) {
      uint8_t skip[4096];
      const int n = avio_read(io_, skip, int(std::min<int64_t>(pos - pos_, sizeof skip)));
      // End of stream while skipping reads as the end (0); any other failure reads as -1.
      if (n <= 0) return n == AVERROR_EOF ? 0 : -1;
      pos_ += n;
    }
    if (pos < pos_) return -1;
    // Returns what has arrived without waiting to fill the whole buffer.
    const int n = avio_read_partial(io_, buffer, length);
    if (n == AVERROR_EOF || n == 0) return 0;
    if (n < 0) return -1;
    pos_ += n;
    return n;
  }
  // -1: a live stream has no known size.
  int64_t size() override { return -1; }
  void interrupt() override { stop_ = true; }

 private:
  static int interrupted(void* self) { return static_cast<StreamBytes*>(self)->stop_ ? 1 : 0; }

  AVIOContext* io_ = nullptr;
  int64_t pos_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace

NetworkDemuxSource::NetworkDemuxSource(LPUNKNOWN unk) : DemuxFilter("WMA Radio Source", unk, CLSID_WmaNetworkSource) {}

CUnknown* NetworkDemuxSource::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new NetworkDemuxSource(unk);
}

HRESULT NetworkDemuxSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return DemuxFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT NetworkDemuxSource::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE*) {
  if (!file_name) return E_POINTER;
  CAutoLock lock(&filter_lock_);
  // A second Load while open is refused; the filter takes one link.
  if (is_open()) return E_UNEXPECTED;
  const std::string link = base::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(file_name)));
  // Case-insensitive check of the six-character prefix; only the rest is passed to open(), which
  // adds each scheme in turn.
  if (base::ci_ncompare(link, "mms://", 6) != 0) return E_INVALIDARG;
  auto bytes = std::make_unique<StreamBytes>();
  if (!bytes->open(link.substr(6))) return E_FAIL;
  HRESULT hr = open_stream(std::move(bytes), "asf", true);
  if (SUCCEEDED(hr)) name_ = reinterpret_cast<const char16_t*>(file_name);
  return hr;
}

HRESULT NetworkDemuxSource::GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) {
  if (!file_name) return E_POINTER;
  CAutoLock lock(&filter_lock_);
  if (!is_open()) return E_FAIL;
  // No media type is reported; the caller's struct is zeroed.
  if (mt) std::memset(mt, 0, sizeof *mt);
  // Includes the terminator; the caller frees the copy with CoTaskMemFree.
  const std::size_t bytes = (name_.size() + 1) * sizeof(char16_t);
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, name_.c_str(), bytes);
  *file_name = reinterpret_cast<LPOLESTR>(p);
  return S_OK;
}

}  // namespace qbx::dshow::av
