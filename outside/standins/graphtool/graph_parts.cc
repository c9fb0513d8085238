/*
 * ListSource owns a single ListPin that plays back a prepared list of samples, one per FillBuffer
 * call on the CSourceStream worker thread. PackRecorder is a renderer that appends each delivered
 * sample's bytes and size to its own buffers. Its accessors take the same mutex as DoRenderSample,
 * so the main thread can read copies while the graph runs or after it stops. pushed() and idle()
 * read atomics that FillBuffer writes on the worker thread.
 */
#include "outside/standins/graphtool/graph_parts.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace graphtool {

ListPin::ListPin(HRESULT* phr, CSource* filter, const CMediaType& type, std::vector<Sample> samples,
                 bool end_of_stream)
    : CSourceStream("ListPin", phr, filter, u"Out"),
      type_(type),
      samples_(std::move(samples)),
      end_of_stream_(end_of_stream) {}

HRESULT ListPin::GetMediaType(CMediaType* mt) {
  if (!mt) return E_POINTER;
  *mt = type_;
  return S_OK;
}

HRESULT ListPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // The size starts at 1 so an empty list still asks for a nonzero buffer. FillBuffer copies each
  // sample whole, so every buffer must fit the largest one: samples of 100 and 4000 bytes ask for
  // four 4000-byte buffers.
  size_t largest = 1;
  for (const Sample& s : samples_) largest = std::max(largest, s.data.size());
  request->cBuffers = 4;
  request->cbBuffer = static_cast<LONG>(largest);
  // A zero or negative alignment from the caller is replaced by 1 before the request goes to
  // SetProperties.
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  const HRESULT hr = allocator->SetProperties(request, &actual);
  if (FAILED(hr)) return hr;
  // The allocator may grant less than asked, and a buffer smaller than the largest sample would
  // not hold it, so that case fails.
  return actual.cbBuffer < request->cbBuffer ? E_FAIL : S_OK;
}

HRESULT ListPin::FillBuffer(IMediaSample* sample) {
  // next_ is read once, so the index stays fixed through the call while pushed() reads it from
  // another thread.
  const size_t i = next_;
  if (i >= samples_.size()) {
    // Returning S_FALSE makes the CSourceStream thread end the stream, and it stops calling
    // FillBuffer.
    if (end_of_stream_) return S_FALSE;
    // Idle: empty, untimed samples until the stop.
    idle_ = true;
    // The sleep keeps the idle loop from spinning while it hands out empty samples until the
    // filter is stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    sample->SetActualDataLength(0);
    sample->SetTime(nullptr, nullptr);
    return S_OK;
  }
  const Sample& s = samples_[i];
  if (s.wait_ms) std::this_thread::sleep_for(std::chrono::milliseconds(s.wait_ms));
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  std::memcpy(p, s.data.data(), s.data.size());
  sample->SetActualDataLength(static_cast<LONG>(s.data.size()));
  if (s.time) {
    // The stop time is one 100 ns unit after the start, so only the start time carries meaning.
    REFERENCE_TIME start = *s.time, stop = *s.time + 1;
    sample->SetTime(&start, &stop);
  } else {
    sample->SetTime(nullptr, nullptr);
  }
  sample->SetPreroll(s.preroll ? TRUE : FALSE);
  // next_ moves on only after the sample is fully filled, so pushed() counts completed samples.
  next_ = i + 1;
  return S_OK;
}

ListSource::ListSource(HRESULT* phr, const CMediaType& type, std::vector<Sample> samples, bool end_of_stream)
    : CSource("ListSource", nullptr, CLSID_ListSource, phr) {
  pin_ = new ListPin(phr, this, type, std::move(samples), end_of_stream);
}

PackRecorder::PackRecorder(HRESULT* phr) : CBaseRenderer(CLSID_PackRecorder, "PackRecorder", nullptr, phr) {}

HRESULT PackRecorder::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT PackRecorder::DoRenderSample(IMediaSample* sample) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const LONG n = sample->GetActualDataLength();
  // The lock pairs with bytes(), samples() and sample_sizes(), which may run on another thread
  // while samples arrive.
  std::lock_guard<std::mutex> g(lock_);
  bytes_.insert(bytes_.end(), p, p + n);
  sizes_.push_back(n);
  return S_OK;
}

std::vector<uint8_t> PackRecorder::bytes() {
  std::lock_guard<std::mutex> g(lock_);
  return bytes_;
}

size_t PackRecorder::samples() {
  std::lock_guard<std::mutex> g(lock_);
  return sizes_.size();
}

std::vector<long> PackRecorder::sample_sizes() {
  std::lock_guard<std::mutex> g(lock_);
  return sizes_;
}

}  // namespace graphtool
