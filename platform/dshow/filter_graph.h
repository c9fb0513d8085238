/*
 * Declares the filter graph manager as one COM object that implements graph building, media
 * control, media-time seeking, events, graph configuration and stubs for the basic audio and video
 * interfaces. Filters are kept in filters_ in the order they were added, and state changes walk
 * them downstream first. The clock, the current state and the stream timing fields are held under
 * lock_. Filters post events through Notify into events_, which has its own mutex, condition
 * variable and manual-reset handle. Many interface methods are stubs that return E_NOTIMPL, S_OK
 * or S_FALSE at once.
 */
#pragma once
// The filter graph manager (CLSID_FilterGraph). See dshow.h for the rules it keeps.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/dshow/amfilter.h"
#include "platform/dshow/media_time_seeking.h"

namespace qbx::dshow {

// Every COM interface is a direct base, so NonDelegatingQueryInterface is where a requested IID
// gets mapped to the matching base pointer.
class FilterGraph : public CUnknown,
                    public IGraphBuilder,
                    public IMediaControl,
                    public CMediaTimeSeeking,
                    public IMediaEventEx,
                    public IMediaEventSink,
                    public IMediaFilter,
                    public IGraphConfig,
                    public IBasicAudio,
                    public IBasicVideo {
 public:
  FilterGraph(LPUNKNOWN unk, HRESULT* phr);
  ~FilterGraph() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IFilterGraph, IGraphBuilder
  HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) override;
  // RemoveFilterEx forwards here and drops its flags, so both removal paths behave the same.
  HRESULT RemoveFilter(IBaseFilter* filter) override;
  HRESULT EnumFilters(IEnumFilters** filters) override;
  HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) override;
  HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) override;
  HRESULT Reconnect(IPin* pin) override;
  HRESULT Disconnect(IPin* pin) override;
  HRESULT SetDefaultSyncSource() override;
  HRESULT Connect(IPin* out, IPin* in) override;
  // Rendering and source creation are not provided, so callers must build the graph themselves
  // with AddFilter and Connect or ConnectDirect.
  HRESULT Render(IPin*) override { return E_NOTIMPL; }
  HRESULT RenderFile(LPCWSTR, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(LPCWSTR, LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  // SetLogFile, Abort and ShouldOperationContinue do nothing and report success, so callers that
  // use them as optional hints keep working.
  HRESULT SetLogFile(DWORD_PTR) override { return S_OK; }
  HRESULT Abort() override { return S_OK; }
  HRESULT ShouldOperationContinue() override { return S_OK; }

  // IDispatch of the automation interfaces: no type information here.
  HRESULT GetTypeInfoCount(UINT* count) override;
  // Without type information or dispatch IDs, automation clients cannot call these interfaces by
  // name and must use the vtable methods.
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { return E_NOTIMPL; }

  // IMediaControl (Stop and Pause serve IMediaFilter too)
  HRESULT Run() override;
  HRESULT Pause() override;
  HRESULT Stop() override;
  HRESULT GetState(LONG timeout_ms, OAFilterState* state) override;
  // The BSTR and IDispatch forms of IMediaControl are not provided, just like their IGraphBuilder
  // counterparts.
  HRESULT RenderFile(BSTR) override { return E_NOTIMPL; }
  HRESULT AddSourceFilter(BSTR, IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_FilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT get_RegFilterCollection(IDispatch**) override { return E_NOTIMPL; }
  HRESULT StopWhenReady() override;

  // IMediaFilter
  HRESULT GetClassID(CLSID* clsid) override;
  // This is the IMediaFilter overload that takes a start time; the IMediaControl Run() above takes
  // none.
  HRESULT Run(REFERENCE_TIME start) override;
  // This overload takes an unsigned millisecond timeout and returns a FILTER_STATE, while the
  // IMediaControl GetState above takes a signed timeout and returns an OAFilterState.
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;

  // IMediaSeeking (media time only)
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  // IMediaEvent, IMediaEventEx
  HRESULT GetEventHandle(OAEVENT* event) override;
  HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) override;
  HRESULT WaitForCompletion(LONG timeout_ms, LONG* code) override;
  HRESULT CancelDefaultHandling(LONG code) override;
  HRESULT RestoreDefaultHandling(LONG code) override;
  // The graph does not free event parameters, so this call never fails.
  HRESULT FreeEventParams(LONG, LONG_PTR, LONG_PTR) override { return S_OK; }
  HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance_data) override;
  HRESULT SetNotifyFlags(LONG flags) override;
  HRESULT GetNotifyFlags(LONG* flags) override;

  // IMediaEventSink: called by the filters, on any thread.
  HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) override;

  // IGraphConfig: the cache of filters is always empty.
  HRESULT Reconnect(IPin*, IPin*, const AM_MEDIA_TYPE*, IBaseFilter*, HANDLE, DWORD) override { return E_NOTIMPL; }
  HRESULT Reconfigure(IGraphConfigCallback*, PVOID, DWORD, HANDLE) override { return E_NOTIMPL; }
  HRESULT AddFilterToCache(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumCacheFilter(IEnumFilters** filters) override;
  // S_FALSE matches the empty cache: there is never a cached filter to remove.
  HRESULT RemoveFilterFromCache(IBaseFilter*) override { return S_FALSE; }
  HRESULT GetStartTime(REFERENCE_TIME* start) override;
  HRESULT PushThroughData(IPin*, IPinConnection*, HANDLE) override { return E_NOTIMPL; }
  HRESULT SetFilterFlags(IBaseFilter*, DWORD) override { return E_NOTIMPL; }
  HRESULT GetFilterFlags(IBaseFilter*, DWORD*) override { return E_NOTIMPL; }
  // The flags are ignored.
  HRESULT RemoveFilterEx(IBaseFilter* filter, DWORD) override { return RemoveFilter(filter); }

  // IBasicAudio, IBasicVideo: no audio or video renderer here.
  HRESULT put_Volume(LONG) override { return E_NOTIMPL; }
  HRESULT get_Volume(LONG*) override { return E_NOTIMPL; }
  HRESULT put_Balance(LONG) override { return E_NOTIMPL; }
  HRESULT get_Balance(LONG*) override { return E_NOTIMPL; }
  HRESULT get_AvgTimePerFrame(REFTIME*) override { return E_NOTIMPL; }
  HRESULT get_BitRate(LONG*) override { return E_NOTIMPL; }
  HRESULT get_BitErrorRate(LONG*) override { return E_NOTIMPL; }
  HRESULT get_VideoWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT get_VideoHeight(LONG*) override { return E_NOTIMPL; }
  HRESULT put_SourceLeft(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceLeft(LONG*) override { return E_NOTIMPL; }
  HRESULT put_SourceWidth(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT put_SourceTop(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceTop(LONG*) override { return E_NOTIMPL; }
  HRESULT put_SourceHeight(LONG) override { return E_NOTIMPL; }
  HRESULT get_SourceHeight(LONG*) override { return E_NOTIMPL; }
  HRESULT put_DestinationLeft(LONG) override { return E_NOTIMPL; }
  HRESULT get_DestinationLeft(LONG*) override { return E_NOTIMPL; }
  HRESULT put_DestinationWidth(LONG) override { return E_NOTIMPL; }
  HRESULT get_DestinationWidth(LONG*) override { return E_NOTIMPL; }
  HRESULT put_DestinationTop(LONG) override { return E_NOTIMPL; }
  HRESULT get_DestinationTop(LONG*) override { return E_NOTIMPL; }
  HRESULT put_DestinationHeight(LONG) override { return E_NOTIMPL; }
  HRESULT get_DestinationHeight(LONG*) override { return E_NOTIMPL; }
  HRESULT SetSourcePosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetSourcePosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSourcePosition() override { return E_NOTIMPL; }
  HRESULT SetDestinationPosition(LONG, LONG, LONG, LONG) override { return E_NOTIMPL; }
  HRESULT GetDestinationPosition(LONG*, LONG*, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT SetDefaultDestinationPosition() override { return E_NOTIMPL; }
  HRESULT GetVideoSize(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetVideoPaletteEntries(LONG, LONG, LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT GetCurrentImage(LONG*, LONG*) override { return E_NOTIMPL; }
  HRESULT IsUsingDefaultSource() override { return E_NOTIMPL; }
  HRESULT IsUsingDefaultDestination() override { return E_NOTIMPL; }

 private:
  // One filter in the graph, together with the name given for it in AddFilter.
  struct Entry {
    IBaseFilter* filter;
    std::u16string name;
  };
  // Holds the three arguments of one Notify or queue_event call until GetEvent hands them out.
  struct QueuedEvent {
    LONG code;
    LONG_PTR param1;
    LONG_PTR param2;
  };

  // The conversion goes through IGraphBuilder, which names a single IFilterGraph base among the
  // many inherited interfaces.
  IFilterGraph* self() { return static_cast<IGraphBuilder*>(this); }
  bool contains(IBaseFilter* filter) const;
  // Downstream filters first: the order of every state change.
  std::vector<IBaseFilter*> downstream_first() const;
  std::vector<IBaseFilter*> renderers() const;
  // The IMediaSeeking objects up the streams from the renderers (with references).
  std::vector<IMediaSeeking*> seekers() const;
  // By the field comments, stream time is clock time minus start_time_, and the position is
  // segment_start_ plus stream time: with start_time_ 1,000,000, a clock at 3,000,000 and
  // segment_start_ 5,000,000, stream time is 2,000,000 and the position is 7,000,000.
  REFERENCE_TIME stream_time() const;
  REFERENCE_TIME now() const;
  HRESULT pause_locked(bool from_seek);
  HRESULT run_filters(REFERENCE_TIME start);
  HRESULT connect_through(IPin* out, IPin* in, int depth);
  HRESULT try_filter_between(IBaseFilter* filter, IPin* out, IPin* in, int depth);
  void reset_completion();
  void queue_event(LONG code, LONG_PTR param1, LONG_PTR param2);

  // This guards the filter list, the state, the clock and the timing fields; the event queue
  // further down has its own mutex instead.
  CCritSec lock_;
  std::vector<Entry> filters_;  // in the order they were added
  // A new graph starts stopped, so Run or Pause must come first before time advances.
  FILTER_STATE state_ = State_Stopped;
  // Stays null until a clock is chosen; clock_chosen_ tells an explicit null clock apart from one
  // that was never set.
  IReferenceClock* clock_ = nullptr;
  bool clock_chosen_ = false;  // set by SetSyncSource or the first run
  REFERENCE_TIME start_time_ = 0;       // clock time of stream time 0
  // While paused, stream time is frozen at this value rather than read from the clock.
  REFERENCE_TIME paused_at_ = 0;        // stream time while paused
  REFERENCE_TIME segment_start_ = 0;    // position of stream time 0
  // Lets a later Pause or Run resume from where Stop left the stream.
  REFERENCE_TIME stopped_position_ = 0; // position kept by Stop

  // events_mutex_ and events_cv_ together guard events_ and wake the threads that block in
  // GetEvent or WaitForCompletion.
  std::mutex events_mutex_;
  std::condition_variable events_cv_;
  std::deque<QueuedEvent> events_;
  // A manual-reset event stays signalled until it is reset, so it can keep showing that events are
  // still waiting.
  sys::Event events_handle_{sys::Event::kManualReset};
  // Event codes whose default handling is cancelled; as a set, cancelling a code twice keeps only
  // one entry.
  std::set<LONG> no_default_;
  // As a set, a renderer that sends EC_COMPLETE twice in a segment is counted once against
  // renderer_count_.
  std::set<LONG_PTR> completed_;  // renderers that sent EC_COMPLETE this segment
  std::size_t renderer_count_ = 0;
  // Keeps the graph from sending its own completion more than once in the same segment.
  bool complete_sent_ = false;
  // notify_flags_ is read and written by SetNotifyFlags and GetNotifyFlags; the three fields below
  // hold the window, message and instance data from SetNotifyWindow.
  LONG notify_flags_ = 0;
  OAHWND notify_window_ = 0;
  LONG notify_message_ = 0;
  LONG_PTR notify_data_ = 0;
};

}  // namespace qbx::dshow
