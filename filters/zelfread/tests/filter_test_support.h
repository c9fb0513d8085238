/*
 * Declares an event-collecting graph and a renderer that accepts every media type and stores each
 * sample. The graph's reference count is fixed, so it can live in a test's scope and Release never
 * deletes it. Only Notify does work; every graph-editing call returns E_NOTIMPL. Each class guards
 * its vector with its own mutex because the filter may call in on a thread other than the test's.
 */
#pragma once
// A graph stand-in that collects events, and a sink that keeps every byte it receives.
#include <atomic>
#include <mutex>
#include <vector>

#include "filters/zelfread/reader_filter.h"
#include "filters/zelfread/tests/reader_test_support.h"

namespace zelfread::test {

inline constexpr CLSID CLSID_CollectSink = qbx::com::guid("{5D0C7A21-6B3E-4F10-9A55-2E7B1C0D9F31}");

// Enough of a filter graph for a filter to post events to.
class EventGraph final : public IFilterGraph, public IMediaEventSink {
 public:
  HRESULT QueryInterface(REFIID riid, void** object) override;
  // The constant counts mean the object's lifetime is its owner's scope, not its references.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // Only code and param1 are kept; Notify drops param2.
  struct Event {
    LONG code;
    LONG_PTR param1;
  };
  std::vector<Event> events();
  bool has(LONG code);

 private:
  std::mutex mutex_;
  std::vector<Event> events_;
};

class CollectSink final : public CBaseRenderer {
 public:
  explicit CollectSink(HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType*) override { return S_OK; }
  HRESULT DoRenderSample(IMediaSample* sample) override;
  // Null while there is no input pin.
  IMemAllocator* allocator() { return m_pInputPin ? m_pInputPin->Allocator() : nullptr; }

  struct Sample {
    Bytes bytes;
    bool discontinuity;
  };
  std::vector<Sample> samples();
  Bytes joined();

 private:
  std::mutex mutex_;
  std::vector<Sample> samples_;
};

}  // namespace zelfread::test
