#pragma once
// Filters around the multiplexer in tests and in graphtool: a source that pushes a list
// of samples on one pin, and a renderer that records every pack it is given.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/dshow/dshow.h"

namespace graphtool {

inline constexpr CLSID CLSID_ListSource = qbx::com::guid("{6A1E0C77-3B52-4F0A-9D1E-2C4B5A6D7E01}");
inline constexpr CLSID CLSID_PackRecorder = qbx::com::guid("{6A1E0C77-3B52-4F0A-9D1E-2C4B5A6D7E02}");

struct Sample {
  std::vector<uint8_t> data;
  std::optional<REFERENCE_TIME> time;  // 100 ns
  bool preroll = false;
  int wait_ms = 0;  // before it is pushed
};

class ListPin : public CSourceStream {
 public:
  ListPin(HRESULT* phr, CSource* filter, const CMediaType& type, std::vector<Sample> samples, bool end_of_stream);
  HRESULT GetMediaType(CMediaType* mt) override;
  using CSourceStream::GetMediaType;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT FillBuffer(IMediaSample* sample) override;
  size_t pushed() const { return next_; }
  // Every sample of the list was delivered and, without end_of_stream, it idles.
  bool idle() const { return idle_; }

 private:
  CMediaType type_;
  std::vector<Sample> samples_;
  bool end_of_stream_;
  std::atomic<size_t> next_{0};
  std::atomic<bool> idle_{false};
};

// One output pin "Out" of the given type; without end_of_stream it idles after the list.
class ListSource : public CSource {
 public:
  ListSource(HRESULT* phr, const CMediaType& type, std::vector<Sample> samples, bool end_of_stream = true);
  ListPin* pin() { return pin_; }

 private:
  ListPin* pin_ = nullptr;
};

class PackRecorder : public CBaseRenderer {
 public:
  explicit PackRecorder(HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT DoRenderSample(IMediaSample* sample) override;
  std::vector<uint8_t> bytes();
  size_t samples();
  std::vector<long> sample_sizes();

 private:
  std::mutex lock_;
  std::vector<uint8_t> bytes_;
  std::vector<long> sizes_;
};

template <class T, class... Args>
T* make_filter(Args&&... args) {
  HRESULT hr = S_OK;
  T* f = new T(&hr, std::forward<Args>(args)...);
  f->AddRef();
  return f;
}

}  // namespace graphtool
