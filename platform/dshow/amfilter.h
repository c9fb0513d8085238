/*
 * Declares the base classes from which media filters are built and the pieces they share while
 * streaming. A CBaseFilter subclass exposes its pins only through GetPinCount and GetPin. Stop,
 * Pause and Run walk those pins, calling Inactive, Active and Run, while each pin reads the
 * filter's state and shares its CCritSec. Samples move from a CBaseAllocator's free list to
 * GetBuffer callers and return when their last reference is released. So an allocator must be
 * committed before buffers are asked for, and every sample must be back before its properties can
 * change.
 */
#pragma once
// The base classes of filters, pins, enumerators, samples and allocators, under
// DirectShow's names and with their virtual methods: CBaseFilter, CBasePin,
// CBaseOutputPin, CBaseInputPin, CEnumPins, CEnumMediaTypes, CMediaSample,
// CBaseAllocator, CMemAllocator. What no program calls is left out or answers E_NOTIMPL.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "platform/com/object.h"
#include "platform/com/server.h"
#include "platform/dshow/errors.h"
#include "platform/dshow/interfaces.h"
#include "platform/dshow/mtype.h"
#include "platform/dshow/wxutil.h"

constexpr HRESULT VFW_E_NO_TRANSPORT = hresult_of(0x80040266);

class CBaseFilter;
class CBasePin;
class CBaseAllocator;

// A REFERENCE_TIME with the helpers of the base classes.
class CRefTime {
 public:
  // Raw time in REFERENCE_TIME units; every operator works on it directly.
  REFERENCE_TIME m_time = 0;
  CRefTime() = default;
  // A LONG argument is taken as milliseconds and scaled by UNITS / MILLISECONDS, while a
  // REFERENCE_TIME argument is stored as is. The argument's type therefore decides what the same
  // number means.
  CRefTime(LONG msecs) : m_time(REFERENCE_TIME(msecs) * (UNITS / MILLISECONDS)) {}
  CRefTime(REFERENCE_TIME rt) : m_time(rt) {}
  operator REFERENCE_TIME() const { return m_time; }
  CRefTime& operator=(REFERENCE_TIME rt) {
    m_time = rt;
    return *this;
  }
  CRefTime& operator+=(const CRefTime& rt) {
    m_time += rt.m_time;
    return *this;
  }
  CRefTime& operator-=(const CRefTime& rt) {
    m_time -= rt.m_time;
    return *this;
  }
  // Integer division truncates toward zero, so a time short of one millisecond reads as 0.
  LONG Millisecs() const { return LONG(m_time / (UNITS / MILLISECONDS)); }
  LONGLONG GetUnits() const { return m_time; }
};

// The lock passed in as m_pLock serialises state changes and pin lookups; the filter uses it but
// never deletes it.
class CBaseFilter : public CUnknown, public IBaseFilter {
 public:
  CBaseFilter(LPCTSTR name, LPUNKNOWN unk, CCritSec* lock, REFCLSID clsid, HRESULT* phr = nullptr);
  ~CBaseFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IPersist
  HRESULT GetClassID(CLSID* clsid) override;
  // IMediaFilter
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT SetSyncSource(IReferenceClock* clock) override;
  HRESULT GetSyncSource(IReferenceClock** clock) override;
  // IBaseFilter
  HRESULT EnumPins(IEnumPins** pins) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT QueryFilterInfo(FILTER_INFO* info) override;
  HRESULT JoinFilterGraph(IFilterGraph* graph, LPCWSTR name) override;
  HRESULT QueryVendorInfo(LPWSTR* vendor_info) override;

  // Pins are numbered 0..GetPinCount() - 1, and each loop over them in CBaseFilter stops at the
  // first null GetPin result.
  virtual int GetPinCount() = 0;
  virtual CBasePin* GetPin(int n) = 0;
  // Time since the run started, by the filter's clock (VFW_E_NO_CLOCK without one).
  virtual HRESULT StreamTime(CRefTime& stream_time);
  // Starts at 1 and grows only through IncrementPinVersion.
  virtual LONG GetPinVersion() { return m_PinVersion; }
  void IncrementPinVersion() { ++m_PinVersion; }

  BOOL IsActive();
  BOOL IsStopped() { return m_State == State_Stopped; }
  // Passes an event to the graph's IMediaEventSink (E_NOTIMPL outside a graph).
  HRESULT NotifyEvent(LONG code, LONG_PTR param1, LONG_PTR param2);
  IFilterGraph* GetFilterGraph() { return m_pGraph; }
  HRESULT ReconnectPin(IPin* pin, const AM_MEDIA_TYPE* mt);
  CCritSec* pStateLock() { return m_pLock; }
  FILTER_STATE State() const { return m_State; }

 protected:
  // CBasePin reads m_State directly, e.g. in IsStopped.
  friend class CBasePin;
  FILTER_STATE m_State = State_Stopped;
  // Counted: SetSyncSource adds a reference and the destructor releases it.
  IReferenceClock* m_pClock = nullptr;
  // Set by Run; StreamTime subtracts it from the clock's time.
  CRefTime m_tStart;
  CLSID m_clsid;
  CCritSec* m_pLock;
  // Owned copy of the name given to JoinFilterGraph, freed with delete[].
  WCHAR* m_pName = nullptr;
  IFilterGraph* m_pGraph = nullptr;  // not counted: the graph holds the filter
  // Also uncounted, taken from the graph in JoinFilterGraph; null when the graph offers no event
  // sink.
  IMediaEventSink* m_pSink = nullptr;
  LONG m_PinVersion = 1;
};

class CBasePin : public CUnknown, public IPin, public IQualityControl {
 public:
  CBasePin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name,
           PIN_DIRECTION dir);
  ~CBasePin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // The filter owns its pins: a pin's count is the filter's.
  ULONG NonDelegatingAddRef() override;
  ULONG NonDelegatingRelease() override;

  // IPin
  HRESULT Connect(IPin* receive_pin, const AM_MEDIA_TYPE* mt) override;
  HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
  HRESULT Disconnect() override;
  HRESULT ConnectedTo(IPin** pin) override;
  HRESULT ConnectionMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT QueryPinInfo(PIN_INFO* info) override;
  HRESULT QueryDirection(PIN_DIRECTION* dir) override;
  HRESULT QueryId(LPWSTR* id) override;
  HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT QueryInternalConnections(IPin**, ULONG*) override { return E_NOTIMPL; }
  HRESULT EndOfStream() override { return S_OK; }
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // IQualityControl
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT SetSink(IQualityControl* sink) override;

  // Overridables.
  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT SetMediaType(const CMediaType* mt);
  virtual HRESULT CheckConnect(IPin* pin);
  virtual HRESULT BreakConnect();
  virtual HRESULT CompleteConnect(IPin* receive_pin);
  virtual HRESULT GetMediaType(int position, CMediaType* mt);
  virtual LONG GetMediaTypeVersion() { return m_TypeVersion; }
  void IncrementTypeVersion() { ++m_TypeVersion; }
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive() { return S_OK; }
  virtual HRESULT Run(REFERENCE_TIME) { return S_OK; }

  BOOL IsConnected() const { return m_Connected != nullptr; }
  IPin* GetConnected() { return m_Connected; }
  // A pin keeps no run state of its own here and follows the owning filter's.
  BOOL IsStopped() const { return m_pFilter->m_State == State_Stopped; }
  LPWSTR Name() { return m_pName; }
  const CMediaType& CurrentMediaType() const { return m_mt; }
  REFERENCE_TIME CurrentStopTime() const { return m_tStop; }
  REFERENCE_TIME CurrentStartTime() const { return m_tStart; }
  double CurrentRate() const { return m_dRate; }
  HRESULT DisconnectInternal();

 protected:
  virtual HRESULT AttemptConnection(IPin* receive_pin, const CMediaType* mt);
  virtual HRESULT TryMediaTypes(IPin* receive_pin, const CMediaType* mt, IEnumMediaTypes* types);
  HRESULT AgreeMediaType(IPin* receive_pin, const CMediaType* mt);

  WCHAR* m_pName;
  // IsConnected and GetConnected both rest on this pointer alone.
  IPin* m_Connected = nullptr;
  PIN_DIRECTION m_dir;
  CCritSec* m_pLock;
  bool m_bRunTimeError = false;
  bool m_bCanReconnectWhenActive = false;
  bool m_bTryMyTypesFirst = false;
  CBaseFilter* m_pFilter;
  IQualityControl* m_pQSink = nullptr;
  LONG m_TypeVersion = 1;
  CMediaType m_mt;
  CRefTime m_tStart;
  // Defaults are start 0, stop MAX_TIME and rate 1.0.
  CRefTime m_tStop{MAX_TIME};
  double m_dRate = 1.0;
};

// Lists a filter's pins in their order (a snapshot, each pin with a reference).
class CEnumPins final : public qbx::com::ComObject<CEnumPins, IEnumPins> {
 public:
  explicit CEnumPins(CBaseFilter* filter);
  HRESULT Next(ULONG count, IPin** pins, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumPins** clone) override;

 private:
  friend class qbx::com::ComObject<CEnumPins, IEnumPins>;
  // Used by Clone; copies the position and takes its own references on the filter and pins.
  CEnumPins(const CEnumPins& other);
  // Private, so only ComObject, a friend, can destroy the object.
  ~CEnumPins();
  // The filter stays referenced for the enumerator's lifetime; pins_ holds one reference per pin,
  // taken at construction.
  IBaseFilter* filter_;
  std::vector<IPin*> pins_;
  std::size_t pos_ = 0;
};

// Lists a pin's media types (GetMediaType 0, 1, ...), connected or not.
class CEnumMediaTypes final : public qbx::com::ComObject<CEnumMediaTypes, IEnumMediaTypes> {
 public:
  explicit CEnumMediaTypes(CBasePin* pin);
  HRESULT Next(ULONG count, AM_MEDIA_TYPE** types, ULONG* fetched) override;
  HRESULT Skip(ULONG count) override;
  HRESULT Reset() override;
  HRESULT Clone(IEnumMediaTypes** clone) override;

 private:
  friend class qbx::com::ComObject<CEnumMediaTypes, IEnumMediaTypes>;
  ~CEnumMediaTypes();
  CBasePin* pin_;
  // Index for the next GetMediaType call. Nothing is cached, so each call sees the pin's types as
  // they are then.
  int pos_ = 0;
};

class CBaseOutputPin : public CBasePin {
 public:
  CBaseOutputPin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~CBaseOutputPin() override;

  HRESULT CompleteConnect(IPin* receive_pin) override;
  virtual HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator);
  // Pure virtual: each output pin supplies the buffer counts and sizes it needs.
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetDeliveryBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags);
  virtual HRESULT Deliver(IMediaSample* sample);
  virtual HRESULT InitAllocator(IMemAllocator** allocator);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  // An output pin refuses these notifications when they are called on it; the Deliver methods
  // below send them downstream.
  HRESULT EndOfStream() override { return E_UNEXPECTED; }
  HRESULT BeginFlush() override { return E_UNEXPECTED; }
  HRESULT EndFlush() override { return E_UNEXPECTED; }
  virtual HRESULT DeliverEndOfStream();
  virtual HRESULT DeliverBeginFlush();
  virtual HRESULT DeliverEndFlush();
  virtual HRESULT DeliverNewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  IMemInputPin* m_pInputPin = nullptr;
};

class CBaseInputPin : public CBasePin, public IMemInputPin {
 public:
  CBaseInputPin(LPCTSTR object_name, CBaseFilter* filter, CCritSec* lock, HRESULT* phr, LPCWSTR name);
  ~CBaseInputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  // IMemInputPin
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES*) override { return E_NOTIMPL; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT ReceiveMultiple(IMediaSample** samples, LONG count, LONG* processed) override;
  HRESULT ReceiveCanBlock() override { return S_OK; }
  // IPin
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT BreakConnect() override;
  HRESULT Inactive() override;
  BOOL IsReadOnly() const { return m_bReadOnly; }
  BOOL IsFlushing() const { return m_bFlushing; }
  virtual HRESULT CheckStreaming();

 protected:
  IMemAllocator* m_pAllocator = nullptr;
  BOOL m_bReadOnly = FALSE;
  // Atomic, so IsFlushing can be read on one thread while another sets it without a data race.
  std::atomic<bool> m_bFlushing{false};
};

// Sample flags (CMediaSample::m_dwFlags).
constexpr DWORD Sample_SyncPoint = 0x01;
constexpr DWORD Sample_Preroll = 0x02;
constexpr DWORD Sample_Discontinuity = 0x04;
constexpr DWORD Sample_TypeChanged = 0x08;
constexpr DWORD Sample_TimeValid = 0x10;
constexpr DWORD Sample_MediaTimeValid = 0x20;
constexpr DWORD Sample_TimeDiscontinuity = 0x40;
// StopValid is separate from TimeValid: GetTime needs TimeValid for the start and StopValid for
// the end.
constexpr DWORD Sample_StopValid = 0x100;

// Not a CUnknown: it counts itself in m_cRef and, at zero, hands itself back to its allocator
// instead of being deleted.
class CMediaSample : public IMediaSample {
 public:
  CMediaSample(LPCTSTR name, CBaseAllocator* allocator, HRESULT* phr, LPBYTE buffer = nullptr, LONG length = 0);
  virtual ~CMediaSample();
  HRESULT QueryInterface(REFIID riid, void** object) override;
  ULONG AddRef() override;
  // The last release gives the sample back to its allocator.
  ULONG Release() override;
  HRESULT SetPointer(BYTE* buffer, LONG length);
  HRESULT GetPointer(BYTE** buffer) override;
  // Capacity of the buffer; GetActualDataLength gives the bytes in use.
  LONG GetSize() override { return m_cbBuffer; }
  HRESULT GetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT SetTime(REFERENCE_TIME* start, REFERENCE_TIME* end) override;
  HRESULT IsSyncPoint() override;
  HRESULT SetSyncPoint(BOOL sync_point) override;
  HRESULT IsPreroll() override;
  HRESULT SetPreroll(BOOL preroll) override;
  LONG GetActualDataLength() override { return m_lActual; }
  HRESULT SetActualDataLength(LONG length) override;
  HRESULT GetMediaType(AM_MEDIA_TYPE** mt) override;
  HRESULT SetMediaType(AM_MEDIA_TYPE* mt) override;
  HRESULT IsDiscontinuity() override;
  HRESULT SetDiscontinuity(BOOL discontinuity) override;
  HRESULT GetMediaTime(LONGLONG* start, LONGLONG* end) override;
  HRESULT SetMediaTime(LONGLONG* start, LONGLONG* end) override;

 protected:
  friend class CBaseAllocator;
  friend class CMemAllocator;
  DWORD m_dwFlags = 0;
  DWORD m_dwTypeSpecificFlags = 0;
  // Not owned by the sample; for CMemAllocator it points into the allocator's block.
  LPBYTE m_pBuffer;
  LONG m_lActual = 0;
  LONG m_cbBuffer;
  // The sample holds no reference on the allocator itself; GetBuffer's AddRef on the allocator
  // covers each sample handed out.
  CBaseAllocator* m_pAllocator;
  REFERENCE_TIME m_Start = 0;
  REFERENCE_TIME m_End = 0;
  LONGLONG m_MediaStart = 0;
  // Length of the media time, not its end.
  LONG m_MediaEnd = 0;
  AM_MEDIA_TYPE* m_pMediaType = nullptr;
  DWORD m_dwStreamId = 0;
  // 0 while on the free list; GetBuffer sets it to 1.
  std::atomic<LONG> m_cRef{0};
};

// Hands out samples from a fixed set. GetBuffer waits for a free sample; Decommit wakes
// every waiter (VFW_E_NOT_COMMITTED) and frees the buffers once all samples are back.
class CBaseAllocator : public CUnknown, public IMemAllocator {
 public:
  CBaseAllocator(LPCTSTR name, LPUNKNOWN unk, HRESULT* phr);
  ~CBaseAllocator() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  HRESULT GetProperties(ALLOCATOR_PROPERTIES* props) override;
  HRESULT Commit() override;
  HRESULT Decommit() override;
  HRESULT GetBuffer(IMediaSample** sample, REFERENCE_TIME* start, REFERENCE_TIME* end, DWORD flags) override;
  HRESULT ReleaseBuffer(IMediaSample* sample) override;

  // Samples handed out and not yet back (for tests and diagnosis).
  LONG OutstandingSamples();

 protected:
  virtual HRESULT Alloc();  // make m_lCount samples of m_lSize bytes
  virtual void Free() = 0;  // free them (all are back)
  // Guards the fields below; m_cv is signalled by ReleaseBuffer and Decommit.
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Used as a stack, with push and pop at the back; m_lAllocated minus its size is the number of
  // samples handed out.
  std::vector<CMediaSample*> m_lFree;
  LONG m_lAllocated = 0;  // samples that exist
  LONG m_lCount = 0;
  LONG m_lSize = 0;
  LONG m_lAlignment = 0;
  LONG m_lPrefix = 0;
  // Set by SetProperties and cleared by a successful CMemAllocator::Alloc; while set, Commit
  // rebuilds the samples.
  BOOL m_bChanged = FALSE;
  BOOL m_bCommitted = FALSE;
  // Set when Decommit finds samples outstanding, so the ReleaseBuffer that completes the set calls
  // Free.
  BOOL m_bDecommitInProgress = FALSE;
};

class CMemAllocator : public CBaseAllocator {
 public:
  CMemAllocator(LPCTSTR name, LPUNKNOWN unk, HRESULT* phr);
  ~CMemAllocator() override;
  HRESULT SetProperties(ALLOCATOR_PROPERTIES* request, ALLOCATOR_PROPERTIES* actual) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

 protected:
  HRESULT Alloc() override;
  void Free() override;
  // Unlike Free, which keeps the memory, this deletes the free samples and the block.
  void ReallyFree();
  // One aligned block holding each sample's prefix and data back to back.
  BYTE* m_pBuffer = nullptr;
};

// A memory allocator made in-process (no registration needed).
HRESULT CreateMemoryAllocator(IMemAllocator** allocator);
