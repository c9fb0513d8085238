/*
 * Declares the reader source filter, its one output pin and the pin's seeking object. The filter
 * owns a ReaderCore, which holds the engine and the loaded type, and keeps a raw pointer to its
 * pin. The pin reaches the engine through the filter, and CZELSlip reaches both through the pin.
 * The pin runs in push mode, with a CSourceStream worker thread, or in pull mode through
 * IAsyncReader; pull mode is chosen when the downstream pin asks for IAsyncReader. A seek moves
 * the engine and, in push mode, flushes downstream around the move.
 */
#pragma once
// zelFRead: a source filter that plays a split recording as one stream, pushed from its
// own thread or pulled through IAsyncReader, with live following, seeking, fast play at
// plus and minus 8, its properties and its settings in a saved graph.
#include <atomic>

#include "reader_control.h"
#include "filters/zelfread/reader_core.h"
#include "platform/com/persist.h"
#include "platform/com/property_pages.h"
#include "platform/dshow/dshow.h"
#include "platform/dshow/persist_stream.h"

namespace zelfread {

// Class id the module registers the filter under.
inline constexpr CLSID CLSID_ZelFileReader = qbx::com::guid("{EFD90BC0-5648-11D4-98B2-00A0C9EE6FD9}");
// Class id of the property page, which GetPages returns.
inline constexpr CLSID CLSID_FileReaderPage = qbx::com::guid("{6771E160-57E9-11D4-98B2-00A0C9EE6FD9}");

// The stop NewSegment gives after a seek.
constexpr REFERENCE_TIME kSegmentStop = 9151314442816847872LL;
// Length of a recording still being written, as pull readers see it.
constexpr LONGLONG kOpenEndedLength = 461168601842LL;

class FileReaderFilter;
class FileReaderPin;

// IMediaSeeking of the pin.
class CZELSlip : public CSourceSeeking {
 public:
  CZELSlip(FileReaderPin* pin, HRESULT* phr);
  // Derived from the pin's Length and the engine's byte rate.
  HRESULT GetDuration(LONGLONG* duration) override;
  // While the filter runs, this is the last seek start plus the stream time. Otherwise it is the
  // value remembered at the last query made while running.
  HRESULT GetCurrentPosition(LONGLONG* current) override;

 protected:
  // Moves the engine to the new start and, in push mode, flushes downstream.
  HRESULT ChangeStart() override;
  // A change of stop is accepted and has no effect.
  HRESULT ChangeStop() override { return S_OK; }
  // Passes the new rate to the engine.
  HRESULT ChangeRate() override;

 private:
  // Back pointer to the owning pin; not owned.
  FileReaderPin* pin_;
  // Lock handed to CSourceSeeking. It also guards last_seek_ and remembered_.
  CCritSec lock_;
  // Start of the last seek, in reference time.
  REFERENCE_TIME last_seek_ = 0;
  REFERENCE_TIME remembered_ = 0;
};

class FileReaderPin : public CSourceStream, public IAsyncReader {
 public:
  FileReaderPin(HRESULT* phr, FileReaderFilter* filter);
  ~FileReaderPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // Both IAsyncReader and the pin share CSourceStream's reference counting.
  ULONG NonDelegatingAddRef() override { return CSourceStream::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CSourceStream::NonDelegatingRelease(); }

  // Connection.
  HRESULT CheckConnect(IPin* pin) override;
  // Disconnecting returns the pin to push mode.
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT InitAllocator(IMemAllocator** allocator) override;
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // Push mode.
  HRESULT FillBuffer(IMediaSample* sample) override;
  // Replaced so fills can be paused during a seek and so a failed read ends the stream.
  HRESULT DoBufferProcessingLoop() override;

  // IAsyncReader (pull mode).
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

  // Replaces the offered type under type_lock_.
  void SetStreamType(const StreamType& type);
  bool pull_mode() const { return pull_; }
  // ChangeStart clears this flag around a seek, and the push loop idles while it is off.
  void SetFillEnabled(bool on) { fill_enabled_ = on; }
  // Allocator properties agreed in DecideBufferSize.
  const ALLOCATOR_PROPERTIES& agreed() const { return agreed_; }
  FileReaderFilter* filter() { return filter_; }

 private:
  void first_fill();

  FileReaderFilter* filter_;
  CZELSlip slip_;
  // Guards m_mt between SetStreamType and GetMediaType, which may run on different threads.
  CCritSec type_lock_;
  // Set when a peer queries IAsyncReader, cleared by CheckConnect and BreakConnect.
  std::atomic<bool> pull_{false};
  // Makes the engine reopen its parts once per pin life, whichever of push or pull fills first.
  std::atomic<bool> filled_once_{false};
  std::atomic<bool> fill_enabled_{true};
  // Set by EndFlush and consumed by the next delivered sample.
  std::atomic<bool> pending_discontinuity_{false};
  // Last position a pull read asked for, used to notice a jump.
  LONGLONG last_pull_ = 0;
  ALLOCATOR_PROPERTIES agreed_{};
};

class FileReaderFilter : public CSource,
                         public CPersistStream,
                         public ReaderControl,
                         public ISpecifyPropertyPages,
                         public IPersistPropertyBag,
                         public IKsPropertySet,
                         public ReaderOwner {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN outer, HRESULT* phr);
  ~FileReaderFilter() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT GetClassID(CLSID* clsid) override;
  HRESULT Run(REFERENCE_TIME start) override;

  // ReaderControl
  HRESULT SignalReader(LONG ignored) override;
  LONG IsReading() override;
  LONG GetPositionKB() override;
  HRESULT SeekKB(LONGLONG kilobytes) override;
  HRESULT LoadFile(LPCWSTR name) override;
  HRESULT GetFileName(LPWSTR buffer260) override;
  HRESULT GetSizeMB(DWORD* megabytes) override;
  LONG IsOpen() override;
  // Always reports 1.
  LONG IsAvailable() override { return 1; }
  LONG GetStreamKind() override;
  LONG GetFollowFlag() override;
  HRESULT SetFollowValue(ULONG_PTR writer) override;
  HRESULT ResetReader() override;

  // ISpecifyPropertyPages
  HRESULT GetPages(CAUUID* pages) override;

  // IPersistPropertyBag (IPersistStream comes from CPersistStream)
  HRESULT InitNew() override { return S_OK; }
  using CPersistStream::Load;
  using CPersistStream::Save;
  // Loading from a property bag changes nothing, and saving to one is not implemented.
  HRESULT Load(IPropertyBag*, IErrorLog*) override { return S_OK; }
  HRESULT Save(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
  // Always reports clean.
  HRESULT IsDirty() override { return S_FALSE; }
  int SizeMax() override { return static_cast<int>(record_format::kRecordSize); }
  HRESULT WriteToStream(IStream* stream) override;
  HRESULT ReadFromStream(IStream* stream) override;

  // IKsPropertySet
  HRESULT Set(REFGUID set, DWORD id, LPVOID instance, DWORD instance_length, LPVOID data, DWORD data_length) override;
  HRESULT Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_length, LPVOID data, DWORD data_length,
              DWORD* returned) override;
  HRESULT QuerySupported(REFGUID set, DWORD id, DWORD* support) override;

  // ReaderOwner
  void post_reader_event(long code) override;
  // True while the filter is paused or running.
  bool reader_active() override { return m_State != State_Stopped; }

  ReaderCore& core() { return core_; }
  PartFileReader& engine() { return core_.engine(); }
  FileReaderPin* pin() { return pin_; }
  // Gives CZELSlip the filter's stream time.
  HRESULT StreamTimeNow(CRefTime& t) { return StreamTime(t); }

 private:
  // Private, so instances come only from CreateInstance.
  explicit FileReaderFilter(LPUNKNOWN outer, HRESULT* phr);

  ReaderCore core_;
  // Created in the constructor; stays null if that allocation failed.
  FileReaderPin* pin_ = nullptr;
};

}  // namespace zelfread
