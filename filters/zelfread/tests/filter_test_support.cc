/*
 * Records what a filter under test sends out. EventGraph hands out its IFilterGraph and
 * IMediaEventSink faces and keeps each Notify code with its first parameter. CollectSink copies
 * each rendered sample's bytes and discontinuity flag. Both append under a mutex, and their
 * getters return copies taken under the same lock, so a test can poll while samples or events
 * still arrive.
 */
#include "filters/zelfread/tests/filter_test_support.h"

namespace zelfread::test {

HRESULT EventGraph::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  // IUnknown goes through the IFilterGraph base, so both queries yield the same pointer, as COM
  // identity requires.
  if (riid == IID_IUnknown || riid == IID_IFilterGraph) {
    *object = static_cast<IFilterGraph*>(this);
    return S_OK;
  }
  if (riid == IID_IMediaEventSink) {
    *object = static_cast<IMediaEventSink*>(this);
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

HRESULT EventGraph::Notify(LONG code, LONG_PTR param1, LONG_PTR) {
  std::lock_guard<std::mutex> lock(mutex_);
  events_.push_back({code, param1});
  return S_OK;
}

std::vector<EventGraph::Event> EventGraph::events() {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_;
}

bool EventGraph::has(LONG code) {
  for (const Event& e : events())
    if (e.code == code) return true;
  return false;
}

CollectSink::CollectSink(HRESULT* phr) : CBaseRenderer(CLSID_CollectSink, "CollectSink", nullptr, phr) {}

HRESULT CollectSink::DoRenderSample(IMediaSample* sample) {
  BYTE* p = nullptr;
  sample->GetPointer(&p);
  const LONG n = sample->GetActualDataLength();
  std::lock_guard<std::mutex> lock(mutex_);
  samples_.push_back({Bytes(p, p + n), sample->IsDiscontinuity() == S_OK});
  return S_OK;
}

std::vector<CollectSink::Sample> CollectSink::samples() {
  std::lock_guard<std::mutex> lock(mutex_);
  return samples_;
}

Bytes CollectSink::joined() {
  Bytes all;
  for (const Sample& s : samples()) all.insert(all.end(), s.bytes.begin(), s.bytes.end());
  return all;
}

}  // namespace zelfread::test
