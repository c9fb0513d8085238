// The reader's output pin: pushed samples from its own thread, or pulled reads, and its
// seeking.
#include <chrono>
#include <thread>

#include "filters/zelfread/reader_filter.h"

namespace zelfread {

namespace {

// Used when downstream asks for zero buffers.
constexpr LONG kDefaultBuffers = 3;
// Radio kinds get 16 KiB buffers; other kinds get 384 KiB (0x60000).
constexpr LONG kRadioBufferSize = 0x4000;
constexpr LONG kStreamBufferSize = 0x60000;
// Alignment asked of a pull peer's preferred allocator.
constexpr LONG kPreferredAlignment = 512;
// DirectShow reference time runs in 100 ns units, so 10,000,000 per second.
constexpr REFERENCE_TIME kUnitsPerSecond = 10000000;

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

}  // namespace

FileReaderPin::FileReaderPin(HRESULT* phr, FileReaderFilter* filter)
    : CSourceStream("FileReaderPin", phr, filter, u"Output"), filter_(filter), slip_(this, phr) {}

FileReaderPin::~FileReaderPin() = default;

HRESULT FileReaderPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IAsyncReader) {
    // The query itself switches the pin to pull mode. CheckConnect clears the flag first, so only
    // a query made after it counts for that connection.
    pull_ = true;
    return GetInterface(static_cast<IAsyncReader*>(this), object);
  }
  if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(&slip_), object);
  return CSourceStream::NonDelegatingQueryInterface(riid, object);
}

// The type carries no format block.
void FileReaderPin::SetStreamType(const StreamType& type) {
  CAutoLock lock(&type_lock_);
  CMediaType mt;
  mt.InitMediaType();
  mt.SetType(&type.major);
  mt.SetSubtype(&type.subtype);
  mt.SetSampleSize(type.sample_size);
  mt.SetTemporalCompression(type.temporal_compression ? TRUE : FALSE);
  m_mt = mt;
}

HRESULT FileReaderPin::CheckConnect(IPin* pin) {
  // Every connection attempt starts out in push mode.
  pull_ = false;
  HRESULT hr = CBasePin::CheckConnect(pin);
  if (FAILED(hr)) return hr;
  IMemInputPin* input = nullptr;
  // Keeps the peer's IMemInputPin if it has one, in place of any earlier one. A pull-only peer
  // without it still passes.
  if (SUCCEEDED(pin->QueryInterface(IID_IMemInputPin, reinterpret_cast<void**>(&input)))) {
    if (m_pInputPin) m_pInputPin->Release();
    m_pInputPin = input;
  }
  return S_OK;
}

HRESULT FileReaderPin::BreakConnect() {
  pull_ = false;
  return CSourceStream::BreakConnect();
}

HRESULT FileReaderPin::CompleteConnect(IPin* receive_pin) {
  // Pull mode skips CSourceStream's allocator negotiation, since pull peers get their allocator
  // through RequestAllocator.
  if (pull_) return CBasePin::CompleteConnect(receive_pin);
  return CSourceStream::CompleteConnect(receive_pin);
}

// Any type is accepted.
HRESULT FileReaderPin::CheckMediaType(const CMediaType*) { return S_OK; }

HRESULT FileReaderPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Positions 0 and 1 both return the current type, copied under type_lock_.
  if (position > 1) return VFW_S_NO_MORE_ITEMS;
  if (!mt) return E_POINTER;
  CAutoLock lock(&type_lock_);
  *mt = m_mt;
  return S_OK;
}

HRESULT FileReaderPin::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  CAutoLock lock(filter_->pStateLock());
  if (!allocator || !request) return E_POINTER;
  // Zero fields are filled in. For example, 0 buffers of size 0 for a radio kind becomes 3 buffers
  // of 0x4000 bytes.
  if (request->cBuffers == 0) request->cBuffers = kDefaultBuffers;
  if (request->cbBuffer == 0) {
    const int kind = filter_->core().kind();
    request->cbBuffer = kind == kKindDvbRadio || kind == kKindAnalogRadio ? kRadioBufferSize : kStreamBufferSize;
  }
  ALLOCATOR_PROPERTIES actual{};
  HRESULT hr = allocator->GetProperties(&actual);
  if (FAILED(hr)) return hr;
  // SetProperties is called only when the allocator differs from the request in any field.
  if (actual.cBuffers != request->cBuffers || actual.cbBuffer != request->cbBuffer ||
      actual.cbAlign != request->cbAlign || actual.cbPrefix != request->cbPrefix) {
    hr = allocator->SetProperties(request, &actual);
    if (FAILED(hr)) return hr;
  }
  // Buffers smaller or fewer than requested fail the connection. Otherwise the actual values are
  // kept in agreed_.
  if (actual.cbBuffer < request->cbBuffer || actual.cBuffers < request->cBuffers) return E_INVALIDARG;
  agreed_ = actual;
  return S_OK;
}

HRESULT FileReaderPin::InitAllocator(IMemAllocator** allocator) { return CreateMemoryAllocator(allocator); }

HRESULT FileReaderPin::Notify(IBaseFilter*, Quality) { return S_OK; }

HRESULT FileReaderPin::Active() {
  CAutoLock lock(filter_->pStateLock());
  // A second activation while the filter is already active returns S_FALSE.
  if (filter_->IsActive()) return S_FALSE;
  if (!IsConnected()) return S_OK;
  // Pull mode has no worker thread; push mode starts one through CSourceStream.
  if (pull_) return CBasePin::Active();
  return CSourceStream::Active();
}

HRESULT FileReaderPin::Inactive() {
  CAutoLock lock(filter_->pStateLock());
  if (pull_) return IsConnected() ? CBasePin::Inactive() : S_OK;
  return CSourceStream::Inactive();
}

HRESULT FileReaderPin::BeginFlush() {
  if (!filter_) return E_FAIL;
  // Stops engine reads; nothing is passed downstream here. ChangeStart flushes the peer itself,
  // and FillBuffer re-enables reading later.
  filter_->engine().DisableReading();
  return S_OK;
}

HRESULT FileReaderPin::EndFlush() {
  if (!filter_) return E_FAIL;
  pending_discontinuity_ = true;
  return S_OK;
}

void FileReaderPin::first_fill() {
  // The loaded recording is opened afresh at the first fill of the pin's life.
  if (!filled_once_.exchange(true)) filter_->engine().ReopenParts();
}

HRESULT FileReaderPin::FillBuffer(IMediaSample* sample) {
  PartFileReader& engine = filter_->engine();
  // An unrecognised file returns E_FAIL, which the push loop turns into end of stream and
  // EC_ERRORABORT.
  if (!engine.recognised()) return E_FAIL;
  engine.EnableReading();
  first_fill();
  BYTE* buffer = nullptr;
  HRESULT hr = sample->GetPointer(&buffer);
  if (FAILED(hr)) return hr;
  // A negative sample size is read as 0.
  auto length = static_cast<std::uint32_t>(std::max<LONG>(sample->GetSize(), 0));
  const double rate = engine.rate();
  // Only rates of exactly 8 and -8 take this path. Each read waits 20 ms forward or 40 ms reverse,
  // and every sample is marked a discontinuity.
  if (rate == 8.0 || rate == -8.0) {
    sleep_ms(rate > 0 ? 20 : 40);
    const int got = rate > 0 ? engine.ReadFastForward(buffer, length) : engine.ReadFastReverse(buffer, length);
    // Any read result other than 1 becomes E_PENDING, which the loop treats as a failure.
    if (got != 1) return E_PENDING;
    sample->SetDiscontinuity(TRUE);
    sample->SetActualDataLength(static_cast<LONG>(length));
    return S_OK;
  }
  if (engine.ReadNext(buffer, length) != 1) return E_PENDING;
  // The data length is taken from length as it stands after the read.
  sample->SetActualDataLength(static_cast<LONG>(length));
  return S_OK;
}

HRESULT FileReaderPin::DoBufferProcessingLoop() {
  Command command;
  OnThreadStartPlay();
  do {
    while (!CheckRequest(&command)) {
      // While a seek holds fills off, the loop polls every 10 ms and keeps answering commands.
      if (!fill_enabled_) {
        sleep_ms(10);
        continue;
      }
      IMediaSample* sample = nullptr;
      // When no buffer is available, the loop retries after 20 ms.
      if (FAILED(GetDeliveryBuffer(&sample, nullptr, nullptr, 0))) {
        sleep_ms(20);
        continue;
      }
      // Rechecked because GetDeliveryBuffer can block while ChangeStart disables fills.
      if (!fill_enabled_) {
        // A seek came meanwhile: the next read starts where it put the reader.
        filter_->engine().SetReposition();
        sample->Release();
        continue;
      }
      HRESULT hr = FillBuffer(sample);
      if (hr != S_OK) {
        sample->Release();
        DeliverEndOfStream();
        // S_FALSE ends the stream quietly. Any other failure also posts EC_ERRORABORT with that
        // code.
        if (hr == S_FALSE) return S_OK;
        filter_->NotifyEvent(EC_ERRORABORT, hr, 0);
        return hr;
      }
      if (pending_discontinuity_.exchange(false)) sample->SetDiscontinuity(TRUE);
      hr = Deliver(sample);
      sample->Release();
      // A refusal downstream ends the loop without posting an error.
      if (hr != S_OK) return S_OK;
    }
    if (command == CMD_RUN || command == CMD_PAUSE) {
      Reply(S_OK);
    } else if (command != CMD_STOP) {
      // Stop leaves the loop without a reply here. Commands other than run, pause or stop get
      // E_UNEXPECTED.
      Reply(DWORD(E_UNEXPECTED));
    }
  } while (command != CMD_STOP);
  return S_FALSE;
}

HRESULT FileReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                        IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  *actual = nullptr;
  ALLOCATOR_PROPERTIES wanted = *props;
  ALLOCATOR_PROPERTIES got{};
  if (preferred) {
    // The preferred allocator is asked for 512-byte alignment. On success it is returned with an
    // extra reference, and props is left unchanged.
    wanted.cbAlign = kPreferredAlignment;
    if (SUCCEEDED(preferred->SetProperties(&wanted, &got))) {
      preferred->AddRef();
      *actual = preferred;
      return S_OK;
    }
  }
  IMemAllocator* own = nullptr;
  HRESULT hr = CreateMemoryAllocator(&own);
  if (FAILED(hr)) return hr;
  wanted = *props;
  // The pin's own allocator takes the caller's properties with alignment 1, and is returned with
  // the reference from its creation.
  wanted.cbAlign = 1;
  hr = own->SetProperties(&wanted, &got);
  if (FAILED(hr)) {
    own->Release();
    return hr;
  }
  *actual = own;
  return S_OK;
}

// Requests are not queued, and WaitForNext yields no sample. Pull peers get data only through
// SyncRead and SyncReadAligned.
HRESULT FileReaderPin::Request(IMediaSample*, DWORD_PTR) { return S_OK; }

HRESULT FileReaderPin::WaitForNext(DWORD, IMediaSample** sample, DWORD_PTR*) {
  if (sample) *sample = nullptr;
  return S_OK;
}

HRESULT FileReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  PartFileReader& engine = filter_->engine();
  // With no part open, the read ends with S_FALSE.
  if (!engine.any_part_open()) return S_FALSE;
  engine.EnableReading();
  first_fill();
  REFERENCE_TIME start = 0, stop = 0;
  sample->GetTime(&start, &stop);
  if (start < 0 || stop < 0) return E_PENDING;
  // The sample times carry byte positions scaled by kUnitsPerSecond. For example, start 40960e7
  // and stop 45056e7 give position 40960 and a wanted size of 4096.
  const LONGLONG position = start / kUnitsPerSecond;
  const LONGLONG wanted = (stop - start) / kUnitsPerSecond;
  // A position other than the last one pulled tells the engine to reposition before reading.
  if (position != last_pull_) engine.SetReposition();
  last_pull_ = position;
  BYTE* buffer = nullptr;
  if (FAILED(sample->GetPointer(&buffer))) return E_POINTER;
  // Never more than the sample holds.
  auto length = static_cast<std::uint32_t>(std::clamp<LONGLONG>(wanted, 0, std::max<LONG>(sample->GetSize(), 0)));
  if (engine.ReadNext(buffer, length) != 1) return E_PENDING;
  sample->SetActualDataLength(static_cast<LONG>(length));
  return S_OK;
}

HRESULT FileReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  if (length < 0 || position < 0) return E_INVALIDARG;
  PartFileReader& engine = filter_->engine();
  // A live recording is read in stream order, whatever the position. Position is only recorded.
  if (engine.live()) {
    engine.EnableReading();
    last_pull_ = position;
    auto n = static_cast<std::uint32_t>(length);
    return engine.ReadNext(buffer, n) == 1 ? S_OK : E_FAIL;
  }
  // A finished recording is read at the exact byte position.
  return engine.ReadAt(position, buffer, static_cast<std::uint32_t>(length)) ? S_OK : E_FAIL;
}

HRESULT FileReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  PartFileReader& engine = filter_->engine();
  // While the index is in use, both totals report the fixed open-ended length; otherwise both
  // report the engine's available size.
  if (engine.index_in_use()) {
    *total = *available = kOpenEndedLength;
  } else {
    *total = *available = engine.AvailableSize();
  }
  return S_OK;
}

CZELSlip::CZELSlip(FileReaderPin* pin, HRESULT* phr)
    : CSourceSeeking("CZELSlip", static_cast<IPin*>(pin), phr, &lock_), pin_(pin) {}

HRESULT CZELSlip::GetDuration(LONGLONG* duration) {
  if (!duration) return E_POINTER;
  LONGLONG total = 0, available = 0;
  pin_->Length(&total, &available);
  const double rate = pin_->filter()->engine().ByteRate();
  // A zero, negative or NaN byte rate fails, since the test is written as not-greater-than-zero.
  if (!(rate > 0)) return E_FAIL;
  *duration = static_cast<LONGLONG>(static_cast<double>(total) * kUnitsPerSecond / rate);
  return S_OK;
}

HRESULT CZELSlip::GetCurrentPosition(LONGLONG* current) {
  if (!current) return E_POINTER;
  CAutoLock lock(&lock_);
  FileReaderFilter* filter = pin_->filter();
  if (filter->State() == State_Running) {
    CRefTime now;
    // If stream time is unavailable, the position falls back to the last seek start.
    if (FAILED(filter->StreamTimeNow(now))) now = 0;
    remembered_ = last_seek_ + now;
  }
  *current = remembered_;
  return S_OK;
}

HRESULT CZELSlip::ChangeRate() {
  double rate;
  {
    CAutoLock lock(&lock_);
    rate = m_dRateSeeking;
  }
  // The rate is copied under the lock, and the engine is called outside it.
  pin_->filter()->engine().SetRate(rate);
  return S_OK;
}

HRESULT CZELSlip::ChangeStart() {
  // Let a fill under way finish before the reader moves.
  sleep_ms(200);
  PartFileReader& engine = pin_->filter()->engine();
  // Without an open part the seek is accepted and nothing moves; last_seek_ keeps its old value.
  if (!engine.any_part_open()) return S_OK;
  REFERENCE_TIME start;
  {
    CAutoLock lock(&lock_);
    start = m_rtStart;
    last_seek_ = start;
  }
  // Fills go off before the engine moves, so the push loop takes no new buffer at the old place.
  pin_->SetFillEnabled(false);
  if (pin_->pull_mode()) return E_NOTIMPL;
  const std::int64_t offset = seek_byte_offset(engine.ByteRate(), start);
  if (pin_->IsConnected()) {
    // The engine seeks before the flush, so reads after the flush come from the new offset.
    engine.SeekTo(offset);
    pin_->BeginFlush();
    IPin* connected = pin_->GetConnected();
    connected->BeginFlush();
    connected->EndFlush();
    // EndFlush marks the next delivered sample as a discontinuity.
    pin_->EndFlush();
    // The new segment always starts at 0 with rate 1.0, whatever the seek position or current
    // rate.
    connected->NewSegment(0, kSegmentStop, 1.0);
  }
  pin_->SetFillEnabled(true);
  return S_OK;
}

}  // namespace zelfread
