/*
 * Declares the COM interfaces a DirectShow-style filter graph is built from: filters and their
 * pins, media samples and allocators, the clock, the graph and its builder, seeking, events and
 * the filter mapper. Each struct derives from the base whose slots must come first, so IUnknown,
 * IPersist or IDispatch methods stay ahead of the ones declared here. Control runs from the graph
 * interfaces to filters, from filters to their pins, and along pin connections as samples obtained
 * from an allocator. The IID pairings at the end give each interface its identifier.
 */
#pragma once
// DirectShow's interfaces, in Windows' slot order (pure-virtual structs, no destructor).
#include "platform/com/dispatch.h"
#include "platform/com/moniker.h"
#include "platform/com/persist.h"
#include "platform/dshow/guids.h"
#include "platform/dshow/media_types.h"

// Forward declarations let earlier interfaces take pointers to ones declared further down, such as
// IBaseFilter::EnumPins returning IEnumPins before that struct appears.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IReferenceClock;
struct IMemAllocator;
struct IMediaSample;

using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using OAHWND = LONG_PTR;
using HEVENT = DWORD_PTR;      // a HANDLE of a layer event (see wxutil.h)
using HSEMAPHORE = DWORD_PTR;

// Declaration order is the vtable order, so moving, adding or removing any method in these structs
// shifts the slots binary callers expect.
struct IMediaFilter : public IPersist {
  virtual HRESULT Stop() = 0;
  virtual HRESULT Pause() = 0;
  // The start time is the reference-clock time that stream time zero maps to.
  virtual HRESULT Run(REFERENCE_TIME start) = 0;
  // Waits up to the given milliseconds for a pending state change before reporting the state.
  virtual HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) = 0;
  // A null clock lets the filter run without a reference clock.
  virtual HRESULT SetSyncSource(IReferenceClock* clock) = 0;
  virtual HRESULT GetSyncSource(IReferenceClock** clock) = 0;
};

struct IBaseFilter : public IMediaFilter {
  virtual HRESULT EnumPins(IEnumPins** pins) = 0;
  virtual HRESULT FindPin(LPCWSTR id, IPin** pin) = 0;
  virtual HRESULT QueryFilterInfo(FILTER_INFO* info) = 0;
  virtual HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) = 0;
  virtual HRESULT QueryVendorInfo(LPWSTR* vendor_info) = 0;
};

struct IPin : public IUnknown {
  // Called on the output pin, which then calls ReceiveConnection on receive_pin; mt may be null or
  // partly specified, leaving the pins to agree on a type.
  virtual HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Disconnect() = 0;
  virtual HRESULT ConnectedTo(IPin** pin) = 0;
  // Fills a caller-owned AM_MEDIA_TYPE rather than returning an allocated one.
  virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT QueryPinInfo(PIN_INFO* info) = 0;
  virtual HRESULT QueryDirection(PIN_DIRECTION* dir) = 0;
  virtual HRESULT QueryId(LPWSTR* id) = 0;
  virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT EnumMediaTypes(IEnumMediaTypes** types) = 0;
  // On input, count is the capacity of pins; on return it holds the number of pins reported.
  virtual HRESULT QueryInternalConnections(IPin** pins, ULONG* count) = 0;
  // EndOfStream, BeginFlush, EndFlush and NewSegment are notifications delivered to an input pin
  // by the pin upstream of it.
  virtual HRESULT EndOfStream() = 0;
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) = 0;
};

struct IEnumPins : public IUnknown {
  // Follows the COM enumerator convention: S_FALSE when fewer than count items remain, and fetched
  // may be null only when count is 1.
  virtual HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumPins** clone) = 0;
};

struct IEnumMediaTypes : public IUnknown {
  // Each returned AM_MEDIA_TYPE is allocated by the enumerator and freed by the caller.
  virtual HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumMediaTypes** clone) = 0;
};

struct IEnumFilters : public IUnknown {
  virtual HRESULT Next(ULONG count, IBaseFilter** filters, ULONG* fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFilters** clone) = 0;
};

// Filters join the graph through AddFilter, which calls the filter's JoinFilterGraph with the
// graph and name.
struct IFilterGraph : public IUnknown {
  virtual HRESULT AddFilter(IBaseFilter* filter, LPCWSTR name) = 0;
  virtual HRESULT RemoveFilter(IBaseFilter* filter) = 0;
  virtual HRESULT EnumFilters(IEnumFilters** filters) = 0;
  virtual HRESULT FindFilterByName(LPCWSTR name, IBaseFilter** filter) = 0;
  // Connects exactly these two pins with no intermediate filters; a null mt lets the pins
  // negotiate.
  virtual HRESULT ConnectDirect(IPin* out, IPin* in, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT Reconnect(IPin* pin) = 0;
  virtual HRESULT Disconnect(IPin* pin) = 0;
  virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : public IFilterGraph {
  // Unlike ConnectDirect, the builder may insert intermediate filters to make the connection work.
  virtual HRESULT Connect(IPin* out, IPin* in) = 0;
  virtual HRESULT Render(IPin* out) = 0;
  virtual HRESULT RenderFile(LPCWSTR file, LPCWSTR play_list) = 0;
  virtual HRESULT AddSourceFilter(LPCWSTR file, LPCWSTR filter_name, IBaseFilter** filter) = 0;
  virtual HRESULT SetLogFile(DWORD_PTR file) = 0;
  virtual HRESULT Abort() = 0;
  virtual HRESULT ShouldOperationContinue() = 0;
};

struct IReferenceClock : public IUnknown {
  virtual HRESULT GetTime(REFERENCE_TIME* time) = 0;
  // The event is signalled once the clock reaches base_time plus stream_time; the cookie
  // identifies the request for Unadvise.
  virtual HRESULT AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event,
                             DWORD_PTR* cookie) = 0;
  // The semaphore is released once per period starting at start, until the cookie is passed to
  // Unadvise.
  virtual HRESULT AdvisePeriodic(REFERENCE_TIME start, REFERENCE_TIME period, HSEMAPHORE semaphore,
                                 DWORD_PTR* cookie) = 0;
  virtual HRESULT Unadvise(DWORD_PTR cookie) = 0;
};

struct IMediaSample : public IUnknown {
  // The buffer belongs to the sample and stays valid only while the caller holds a reference to
  // it.
  virtual HRESULT GetPointer(BYTE** buffer) = 0;
  // GetSize and GetActualDataLength return their LONG directly, not an HRESULT, which changes how
  // their slots are called.
  virtual LONG GetSize() = 0;
  virtual HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  virtual HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) = 0;
  // The Is* queries answer with S_OK for yes and S_FALSE for no.
  virtual HRESULT IsSyncPoint() = 0;
  virtual HRESULT SetSyncPoint(BOOL sync_point) = 0;
  virtual HRESULT IsPreroll() = 0;
  virtual HRESULT SetPreroll(BOOL preroll) = 0;
  // Bytes of valid data, never more than GetSize.
  virtual LONG GetActualDataLength() = 0;
  virtual HRESULT SetActualDataLength(LONG length) = 0;
  // Reports a type only when it changed on this sample; the caller frees what is returned.
  virtual HRESULT GetMediaType(AM_MEDIA_TYPE** mt) = 0;
  virtual HRESULT SetMediaType(AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT IsDiscontinuity() = 0;
  virtual HRESULT SetDiscontinuity(BOOL discontinuity) = 0;
  virtual HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
  virtual HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) = 0;
};

struct IMemAllocator : public IUnknown {
  // Must come before Commit; actual reports what the allocator granted, which may differ from
  // request.
  virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) = 0;
  virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Commit() = 0;
  virtual HRESULT Decommit() = 0;
  // Only after Commit; it may block until a sample is free unless flags ask it not to wait.
  virtual HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) = 0;
  // Returns a sample to the free list once its last reference is released.
  virtual HRESULT ReleaseBuffer(IMediaSample* sample) = 0;
};

struct IMemInputPin : public IUnknown {
  virtual HRESULT GetAllocator(IMemAllocator** allocator) = 0;
  // Tells the input pin which allocator the output pin chose; read_only means the pin must not
  // write into the buffers.
  virtual HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) = 0;
  virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) = 0;
  virtual HRESULT Receive(IMediaSample* sample) = 0;
  // processed reports how many of the count samples were taken, which may be fewer if one fails.
  virtual HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) = 0;
  // S_OK means Receive may block and the caller should deliver from a separate thread.
  virtual HRESULT ReceiveCanBlock() = 0;
};

struct IAsyncReader : public IUnknown {
  virtual HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                   IMemAllocator** actual) = 0;
  // Queues an asynchronous read described by the sample's times; user comes back unchanged from
  // WaitForNext so the caller can match completions.
  virtual HRESULT Request(IMediaSample* sample, DWORD_PTR user) = 0;
  virtual HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) = 0;
  // Reads synchronously into the sample at the position and length its times describe.
  virtual HRESULT SyncReadAligned(IMediaSample* sample) = 0;
  virtual HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) = 0;
  // available can be less than total while the source is still being downloaded.
  virtual HRESULT Length(LONGLONG* total, LONGLONG* available) = 0;
  // BeginFlush makes pending and new requests fail until EndFlush.
  virtual HRESULT BeginFlush() = 0;
  virtual HRESULT EndFlush() = 0;
};

struct IFileSourceFilter : public IUnknown {
  virtual HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) = 0;
  virtual HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) = 0;
};

// Derives from IDispatch, so these methods follow the dispatch slots, and its calls take BSTRs and
// LONGs.
struct IMediaControl : public IDispatch {
  virtual HRESULT Run() = 0;
  virtual HRESULT Pause() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT GetState(LONG timeout_ms, OAFilterState* state) = 0;
  virtual HRESULT RenderFile(BSTR file_name) = 0;
  virtual HRESULT AddSourceFilter(BSTR file_name, IDispatch** unknown) = 0;
  virtual HRESULT get_FilterCollection(IDispatch** unknown) = 0;
  virtual HRESULT get_RegFilterCollection(IDispatch** unknown) = 0;
  // Pauses so data is cued, then stops.
  virtual HRESULT StopWhenReady() = 0;
};

struct IMediaSeeking : public IUnknown {
  virtual HRESULT GetCapabilities(DWORD* capabilities) = 0;
  // The caller passes the wanted bits; on return only the supported ones remain set.
  virtual HRESULT CheckCapabilities(DWORD* capabilities) = 0;
  virtual HRESULT IsFormatSupported(const GUID* format) = 0;
  virtual HRESULT QueryPreferredFormat(GUID* format) = 0;
  virtual HRESULT GetTimeFormat(GUID* format) = 0;
  virtual HRESULT IsUsingTimeFormat(const GUID* format) = 0;
  virtual HRESULT SetTimeFormat(const GUID* format) = 0;
  virtual HRESULT GetDuration(LONGLONG* duration) = 0;
  virtual HRESULT GetStopPosition(LONGLONG* stop) = 0;
  virtual HRESULT GetCurrentPosition(LONGLONG* current) = 0;
  // A null format stands for the current time format.
  virtual HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* target_format, LONGLONG source,
                                    const GUID* source_format) = 0;
  // Each flags argument says whether its position is absolute, relative or left unchanged.
  virtual HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) = 0;
  virtual HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) = 0;
  virtual HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) = 0;
  virtual HRESULT SetRate(double rate) = 0;
  virtual HRESULT GetRate(double* rate) = 0;
  virtual HRESULT GetPreroll(LONGLONG* preroll) = 0;
};

// Declared for its slots; the graph does not offer it (E_NOINTERFACE).
struct IMediaPosition : public IDispatch {
  // REFTIME is a double in seconds, unlike the 100-nanosecond LONGLONG times of IMediaSeeking.
  virtual HRESULT get_Duration(REFTIME* length) = 0;
  virtual HRESULT put_CurrentPosition(REFTIME time) = 0;
  virtual HRESULT get_CurrentPosition(REFTIME* time) = 0;
  virtual HRESULT get_StopTime(REFTIME* time) = 0;
  virtual HRESULT put_StopTime(REFTIME time) = 0;
  virtual HRESULT get_PrerollTime(REFTIME* time) = 0;
  virtual HRESULT put_PrerollTime(REFTIME time) = 0;
  virtual HRESULT put_Rate(double rate) = 0;
  virtual HRESULT get_Rate(double* rate) = 0;
  virtual HRESULT CanSeekForward(LONG* can) = 0;
  virtual HRESULT CanSeekBackward(LONG* can) = 0;
};

struct IMediaEvent : public IDispatch {
  virtual HRESULT GetEventHandle(OAEVENT* event) = 0;
  // Each event retrieved here must be passed to FreeEventParams so resources its params hold are
  // released.
  virtual HRESULT GetEvent(LONG* code, LONG_PTR* param1, LONG_PTR* param2, LONG timeout_ms) = 0;
  // code reports the completion event or stays unset when the wait times out.
  virtual HRESULT WaitForCompletion(LONG timeout_ms, LONG* code) = 0;
  virtual HRESULT CancelDefaultHandling(LONG code) = 0;
  virtual HRESULT RestoreDefaultHandling(LONG code) = 0;
  virtual HRESULT FreeEventParams(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IMediaEventEx : public IMediaEvent {
  // After this, the graph posts message to window whenever an event is queued.
  virtual HRESULT SetNotifyWindow(OAHWND window, LONG message, LONG_PTR instance_data) = 0;
  virtual HRESULT SetNotifyFlags(LONG no_notify_flags) = 0;
  virtual HRESULT GetNotifyFlags(LONG* no_notify_flags) = 0;
};

struct IMediaEventSink : public IUnknown {
  virtual HRESULT Notify(LONG code, LONG_PTR param1, LONG_PTR param2) = 0;
};

struct IQualityControl : public IUnknown {
  // self is the filter sending the notification; SetSink redirects later notifications.
  virtual HRESULT Notify(IBaseFilter* self, Quality q) = 0;
  virtual HRESULT SetSink(IQualityControl* sink) = 0;
};

struct IKsPropertySet : public IUnknown {
  virtual HRESULT Set(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length, LPVOID property_data,
                      DWORD data_length) = 0;
  virtual HRESULT Get(REFGUID set, DWORD id, LPVOID instance_data, DWORD instance_length, LPVOID property_data,
                      DWORD data_length, DWORD* returned) = 0;
  // type_support is a bit mask of the two flags below.
  virtual HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* type_support) = 0;
};
// Bit flags, so a property that can be both read and set reports 3.
constexpr DWORD KSPROPERTY_SUPPORT_GET = 1;
constexpr DWORD KSPROPERTY_SUPPORT_SET = 2;

// Declared only so IGraphConfig can take pointers to them; no slots are declared for them here.
struct IGraphConfigCallback;
struct IPinConnection;

// The graph's filter cache is always empty here.
struct IGraphConfig : public IUnknown {
  // abort_event lets another thread stop a long reconnection.
  virtual HRESULT Reconnect(IPin* output, IPin* input, const AM_MEDIA_TYPE* mt, IBaseFilter* filter,
                            HANDLE abort_event, DWORD flags) = 0;
  virtual HRESULT Reconfigure(IGraphConfigCallback* callback, PVOID context, DWORD flags, HANDLE abort_event) = 0;
  virtual HRESULT AddFilterToCache(IBaseFilter* filter) = 0;
  virtual HRESULT EnumCacheFilter(IEnumFilters** filters) = 0;
  virtual HRESULT RemoveFilterFromCache(IBaseFilter* filter) = 0;
  virtual HRESULT GetStartTime(REFERENCE_TIME* start) = 0;
  virtual HRESULT PushThroughData(IPin* output, IPinConnection* connection, HANDLE event_abort) = 0;
  virtual HRESULT SetFilterFlags(IBaseFilter* filter, DWORD flags) = 0;
  virtual HRESULT GetFilterFlags(IBaseFilter* filter, DWORD* flags) = 0;
  virtual HRESULT RemoveFilterEx(IBaseFilter* filter, DWORD flags) = 0;
};

// Stubs on the graph: the volume and picture of a renderer that is not here.
struct IBasicAudio : public IDispatch {
  virtual HRESULT put_Volume(LONG volume) = 0;
  virtual HRESULT get_Volume(LONG* volume) = 0;
  virtual HRESULT put_Balance(LONG balance) = 0;
  virtual HRESULT get_Balance(LONG* balance) = 0;
};

struct IBasicVideo : public IDispatch {
  virtual HRESULT get_AvgTimePerFrame(REFTIME* time) = 0;
  virtual HRESULT get_BitRate(LONG* rate) = 0;
  virtual HRESULT get_BitErrorRate(LONG* rate) = 0;
  virtual HRESULT get_VideoWidth(LONG* width) = 0;
  virtual HRESULT get_VideoHeight(LONG* height) = 0;
  virtual HRESULT put_SourceLeft(LONG v) = 0;
  virtual HRESULT get_SourceLeft(LONG* v) = 0;
  virtual HRESULT put_SourceWidth(LONG v) = 0;
  virtual HRESULT get_SourceWidth(LONG* v) = 0;
  virtual HRESULT put_SourceTop(LONG v) = 0;
  virtual HRESULT get_SourceTop(LONG* v) = 0;
  virtual HRESULT put_SourceHeight(LONG v) = 0;
  virtual HRESULT get_SourceHeight(LONG* v) = 0;
  virtual HRESULT put_DestinationLeft(LONG v) = 0;
  virtual HRESULT get_DestinationLeft(LONG* v) = 0;
  virtual HRESULT put_DestinationWidth(LONG v) = 0;
  virtual HRESULT get_DestinationWidth(LONG* v) = 0;
  virtual HRESULT put_DestinationTop(LONG v) = 0;
  virtual HRESULT get_DestinationTop(LONG* v) = 0;
  virtual HRESULT put_DestinationHeight(LONG v) = 0;
  virtual HRESULT get_DestinationHeight(LONG* v) = 0;
  virtual HRESULT SetSourcePosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetSourcePosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultSourcePosition() = 0;
  virtual HRESULT SetDestinationPosition(LONG left, LONG top, LONG width, LONG height) = 0;
  virtual HRESULT GetDestinationPosition(LONG* left, LONG* top, LONG* width, LONG* height) = 0;
  virtual HRESULT SetDefaultDestinationPosition() = 0;
  virtual HRESULT GetVideoSize(LONG* width, LONG* height) = 0;
  virtual HRESULT GetVideoPaletteEntries(LONG start, LONG count, LONG* retrieved, LONG* palette) = 0;
  virtual HRESULT GetCurrentImage(LONG* buffer_size, LONG* image) = 0;
  virtual HRESULT IsUsingDefaultSource() = 0;
  virtual HRESULT IsUsingDefaultDestination() = 0;
};

struct IAMFilterMiscFlags : public IUnknown {
  // Returns the flags directly rather than through an out parameter and HRESULT.
  virtual ULONG GetMiscFlags() = 0;
};

// Only used by pointer in RegisterFilter.
struct REGFILTER2;

struct IFilterMapper2 : public IUnknown {
  virtual HRESULT CreateCategory(REFCLSID category, DWORD merit, LPCWSTR description) = 0;
  virtual HRESULT UnregisterFilter(const CLSID* category, LPCOLESTR instance, REFCLSID filter) = 0;
  // moniker is both input and output: the caller may pass one to reuse or get one back.
  virtual HRESULT RegisterFilter(REFCLSID filter, LPCWSTR name, IMoniker** moniker, const CLSID* category,
                                 LPCOLESTR instance, const REGFILTER2* info) = 0;
  // The input and output type arrays hold major, minor GUID pairs, so each count is the number of
  // pairs, not of GUIDs.
  virtual HRESULT EnumMatchingFilters(IEnumMoniker** result, DWORD flags, BOOL exact_match, DWORD merit,
                                      BOOL input_needed, DWORD input_type_count, const GUID* input_types,
                                      const REGPINMEDIUM* input_medium, const CLSID* input_category, BOOL render,
                                      BOOL output_needed, DWORD output_type_count, const GUID* output_types,
                                      const REGPINMEDIUM* output_medium, const CLSID* output_category) = 0;
};

// Each interface is paired with its IID constant here; an interface added above needs its own
// line.
QBX_DECLARE_IID(IBaseFilter, IID_IBaseFilter);
QBX_DECLARE_IID(IMediaFilter, IID_IMediaFilter);
QBX_DECLARE_IID(IPin, IID_IPin);
QBX_DECLARE_IID(IEnumPins, IID_IEnumPins);
QBX_DECLARE_IID(IEnumMediaTypes, IID_IEnumMediaTypes);
QBX_DECLARE_IID(IEnumFilters, IID_IEnumFilters);
QBX_DECLARE_IID(IFilterGraph, IID_IFilterGraph);
QBX_DECLARE_IID(IGraphBuilder, IID_IGraphBuilder);
QBX_DECLARE_IID(IReferenceClock, IID_IReferenceClock);
QBX_DECLARE_IID(IMediaSample, IID_IMediaSample);
QBX_DECLARE_IID(IMemAllocator, IID_IMemAllocator);
QBX_DECLARE_IID(IMemInputPin, IID_IMemInputPin);
QBX_DECLARE_IID(IAsyncReader, IID_IAsyncReader);
QBX_DECLARE_IID(IFileSourceFilter, IID_IFileSourceFilter);
QBX_DECLARE_IID(IMediaControl, IID_IMediaControl);
QBX_DECLARE_IID(IMediaSeeking, IID_IMediaSeeking);
QBX_DECLARE_IID(IMediaEvent, IID_IMediaEvent);
QBX_DECLARE_IID(IMediaEventEx, IID_IMediaEventEx);
QBX_DECLARE_IID(IMediaEventSink, IID_IMediaEventSink);
QBX_DECLARE_IID(IQualityControl, IID_IQualityControl);
QBX_DECLARE_IID(IKsPropertySet, IID_IKsPropertySet);
QBX_DECLARE_IID(IGraphConfig, IID_IGraphConfig);
QBX_DECLARE_IID(IBasicAudio, IID_IBasicAudio);
QBX_DECLARE_IID(IBasicVideo, IID_IBasicVideo);
QBX_DECLARE_IID(IAMFilterMiscFlags, IID_IAMFilterMiscFlags);
QBX_DECLARE_IID(IFilterMapper2, IID_IFilterMapper2);
