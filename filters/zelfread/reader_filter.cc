/*
 * Implements the reader source filter: its COM plumbing, the ReaderControl calls, the property
 * page list, persistence and a read-only property set. Most control calls are forwarded to the
 * ReaderCore member, which owns the reading engine. After each successful load the loaded type is
 * pushed to the pin, so the pin offers that type when it connects. Seeking interfaces are handed
 * to the pin, and a saved graph holds one fixed-size record that carries the file name and the
 * kept value.
 */
#include "filters/zelfread/reader_filter.h"

#include <new>

#include "filters/zelfread/reader_properties.h"
#include "filters/zelfread/reader_settings.h"
#include "platform/com/memory.h"

namespace zelfread {

// Class-factory entry. A failed allocation returns null with E_OUTOFMEMORY in phr; any other
// construction failure reaches the caller only through phr.
CUnknown* FileReaderFilter::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* filter = new (std::nothrow) FileReaderFilter(outer, phr);
  if (!filter && phr) *phr = E_OUTOFMEMORY;
  return filter;
}

// core_ gets this filter as its ReaderOwner, for events and state, and the use-index-file setting
// as read at creation.
FileReaderFilter::FileReaderFilter(LPUNKNOWN outer, HRESULT* phr)
    : CSource("Tarnwick Marlox File Reader", outer, CLSID_ZelFileReader, phr),
      CPersistStream(outer, phr),
      core_(this, read_use_index_file()) {
  // The pin may fail to allocate and leave pin_ null, so every later use of pin_ in this file
  // checks it first.
  pin_ = new (std::nothrow) FileReaderPin(phr, this);
}

FileReaderFilter::~FileReaderFilter() {
  // The pin is made inactive here, while core_ and its engine still exist.
  if (pin_) pin_->Inactive();
}

HRESULT FileReaderFilter::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_ReaderControl) return GetInterface(static_cast<ReaderControl*>(this), object);
  if (riid == IID_ISpecifyPropertyPages) return GetInterface(static_cast<ISpecifyPropertyPages*>(this), object);
  if (riid == IID_IPersistPropertyBag) return GetInterface(static_cast<IPersistPropertyBag*>(this), object);
  if (riid == IID_IKsPropertySet) return GetInterface(static_cast<IKsPropertySet*>(this), object);
  if (riid == IID_IPersistStream) return GetInterface(static_cast<IPersistStream*>(this), object);
  // The seeking and position interfaces belong to the pin. Without a pin, neither is offered.
  if (riid == IID_IMediaSeeking || riid == IID_IMediaPosition) {
    if (!pin_) return E_NOINTERFACE;
    return pin_->NonDelegatingQueryInterface(riid, object);
  }
  return CSource::NonDelegatingQueryInterface(riid, object);
}

HRESULT FileReaderFilter::GetClassID(CLSID* clsid) { return CSource::GetClassID(clsid); }

HRESULT FileReaderFilter::Run(REFERENCE_TIME start) {
  CAutoLock lock(pStateLock());
  // Running straight from Stopped passes through Pause first, so the pin is active before its
  // thread is told to run.
  if (m_State == State_Stopped) {
    const HRESULT hr = Pause();
    if (FAILED(hr)) return hr;
  }
  // The push thread gets a run command only for a connected push-mode pin that has a thread, and
  // only if the filter is not already running.
  if (m_State != State_Running && pin_ && pin_->IsConnected() && !pin_->pull_mode() && pin_->ThreadExists()) {
    pin_->CSourceStream::Run();
  }
  return CSource::Run(start);
}

void FileReaderFilter::post_reader_event(long code) { NotifyEvent(code, 0, 0); }

HRESULT FileReaderFilter::SignalReader(LONG) { return core_.signal_reader(); }
LONG FileReaderFilter::IsReading() { return core_.is_reading(); }
LONG FileReaderFilter::GetPositionKB() { return core_.position_ms(); }

// An unconnected pin drops the seek silently, yet S_OK is still returned.
HRESULT FileReaderFilter::SeekKB(LONGLONG kilobytes) {
  if (pin_ && pin_->IsConnected()) core_.seek_kb(kilobytes);
  return S_OK;
}

HRESULT FileReaderFilter::LoadFile(LPCWSTR name) {
  const HRESULT hr = core_.load_file(name);
  // Only an exact S_OK updates the pin. A successful load is what sets the core's stream type, so
  // the dereference relies on that.
  if (hr == S_OK && pin_) pin_->SetStreamType(*core_.stream_type());
  return hr;
}

HRESULT FileReaderFilter::GetFileName(LPWSTR buffer260) { return core_.get_file_name(buffer260); }

HRESULT FileReaderFilter::GetSizeMB(DWORD* megabytes) {
  if (!megabytes) return E_POINTER;
  *megabytes = core_.size_mb();
  return S_OK;
}

// Reports whether the filter is paused or running, not whether a file is loaded.
LONG FileReaderFilter::IsOpen() {
  CAutoLock lock(pStateLock());
  return m_State != State_Stopped ? 1 : 0;
}

LONG FileReaderFilter::GetStreamKind() { return core_.stream_kind(); }
LONG FileReaderFilter::GetFollowFlag() { return core_.follow_flag(); }
HRESULT FileReaderFilter::SetFollowValue(ULONG_PTR writer) { return core_.set_follow_value(writer); }

HRESULT FileReaderFilter::ResetReader() {
  CAutoLock lock(pStateLock());
  // Stops the engine from reading, under the filter's state lock.
  engine().DisableReading();
  return S_OK;
}

HRESULT FileReaderFilter::GetPages(CAUUID* pages) {
  if (!pages) return E_POINTER;
  pages->cElems = 1;
  // The caller owns and frees this CoTaskMemAlloc array. On failure the count goes back to zero,
  // so the caller sees an empty list.
  pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(sizeof(GUID)));
  if (!pages->pElems) {
    pages->cElems = 0;
    return E_OUTOFMEMORY;
  }
  pages->pElems[0] = CLSID_FileReaderPage;
  return S_OK;
}

HRESULT FileReaderFilter::WriteToStream(IStream* stream) {
  BYTE record[record_format::kRecordSize];
  // The record is always kRecordSize bytes, the same size SizeMax reports.
  core_.save_record(record);
  return stream->Write(record, sizeof record, nullptr);
}

HRESULT FileReaderFilter::ReadFromStream(IStream* stream) {
  BYTE record[record_format::kRecordSize];
  ULONG got = 0;
  const HRESULT hr = stream->Read(record, sizeof record, &got);
  // A short read, or a record that does not decode, changes nothing, and the Read's own HRESULT is
  // still returned.
  if (got == sizeof record) {
    const std::optional<record_format::Record> r = record_format::decode(record);
    if (r) {
      LoadFile(r->name.c_str());  // its result is not the load's
      core_.set_kept(r->kept);
    }
  }
  return hr;
}

// Writes are accepted and ignored.
HRESULT FileReaderFilter::Set(REFGUID, DWORD, LPVOID, DWORD, LPVOID, DWORD) { return S_OK; }

HRESULT FileReaderFilter::Get(REFGUID set, DWORD id, LPVOID instance, DWORD instance_length, LPVOID data,
                              DWORD data_length, DWORD* returned) {
  // Only the GUID_NULL set is served. The property id and buffers are answered from the engine.
  if (set != GUID_NULL) return E_FAIL;
  return get_reader_property(engine(), id, instance, instance_length, data, data_length, returned);
}

HRESULT FileReaderFilter::QuerySupported(REFGUID set, DWORD id, DWORD* support) {
  if (!support) return E_POINTER;
  *support = 0;
  // Only kPropPal reports get support. Any other id in the GUID_NULL set reports zero support, yet
  // still returns S_OK.
  if (id == kPropPal) *support = KSPROPERTY_SUPPORT_GET;
  return set == GUID_NULL ? S_OK : E_FAIL;
}

}  // namespace zelfread
