/*
 * Implements the program-stream output pin. It accepts any media type, offers none, and raises
 * allocator requests to fixed minimums. Active resets the engine while no thread exists. Run
 * creates the thread and sends kStart. Inactive sends kStop, polls for the engine to finish, and
 * closes the thread.
 */
#include "filters/zelmux/output_pin.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "filters/zelmux/mux_filter.h"

namespace zelmux {

namespace {

// 3000 bytes holds a whole 2324- or 2048-byte pack, and acquire rejects any sample that is
// smaller.
constexpr LONG kMinBufferSize = 3000;  // above both pack sizes
constexpr LONG kMinBuffers = 50;
constexpr LONG kMinAlign = 4;
// 61 × 333 ms gives a stop wait of about 20.3 seconds.
constexpr auto kStopWait = std::chrono::milliseconds(61 * 333);

}  // namespace

PsOutputPin::PsOutputPin(PsMuxFilter* filter, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("PsOutputPin", filter, lock, phr, u"MPEG2 PS"), engine_(filter, this) {}

// Stops and closes the thread when Inactive has not already done so.
PsOutputPin::~PsOutputPin() {
  if (engine_.ThreadExists()) {
    engine_.CallWorker(PsMuxEngine::kStop);
    engine_.Close();
  }
}

HRESULT PsOutputPin::CheckMediaType(const CMediaType*) { return S_OK; }

// Offers no type of its own; only a negative position is an error.
HRESULT PsOutputPin::GetMediaType(int position, CMediaType*) {
  return position < 0 ? E_INVALIDARG : VFW_S_NO_MORE_ITEMS;
}

// Each field keeps the larger of the request and the minimum; the actual properties are discarded
// and only the SetProperties result is returned.
HRESULT PsOutputPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  if (!allocator || !request) return E_POINTER;
  ALLOCATOR_PROPERTIES want = *request;
  want.cbBuffer = std::max(request->cbBuffer, kMinBufferSize);
  want.cBuffers = std::max(request->cBuffers, kMinBuffers);
  want.cbAlign = std::max(request->cbAlign, kMinAlign);
  want.cbPrefix = std::max(request->cbPrefix, LONG{0});
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(&want, &actual);
}

// The engine commits the allocator when it starts. The inputs may end before Run (all
// pushed while paused), so the end of input is forgotten here, not at Run.
HRESULT PsOutputPin::Active() {
  if (!engine_.ThreadExists()) engine_.reset_for_run();
  return S_OK;
}

HRESULT PsOutputPin::Run(REFERENCE_TIME start) {
  // The thread is created once; a Run after a pause only sends kStart again.
  if (!engine_.ThreadExists() && !engine_.Create()) return E_FAIL;
  engine_.CallWorker(PsMuxEngine::kStart);
  return CBaseOutputPin::Run(start);
}

HRESULT PsOutputPin::Inactive() {
  if (engine_.ThreadExists()) {
    engine_.CallWorker(PsMuxEngine::kStop);
    // Polls every 10 ms until the engine reports done or the deadline passes, then closes the
    // thread either way.
    const auto end = std::chrono::steady_clock::now() + kStopWait;
    while (!engine_.done() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    engine_.Close();
  }
  return CBaseOutputPin::Inactive();
}

}  // namespace zelmux
