/*
 * Provides three graph roles over one file's bytes. AsyncFileSource opens a regular file on Load,
 * picks the stream subtype from the caller's type or from a RIFF/AVI header, and shows one output
 * pin whose IAsyncReader calls pread the file directly; Request reads at once and queues the
 * sample for WaitForNext. AviSplitter's input pin, on connecting, takes the upstream IAsyncReader,
 * checks the same header and hands a ReaderBytes to DemuxFilter as "avi". FileDemuxSource opens
 * the file itself and hands a FileBytes to DemuxFilter as "asf". Both ByteSource kinds cut reads
 * to the known size and return 0 at or past it.
 */
#include "platform/dshow/ffmpeg/sources.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/text.h"
#include "platform/base/win_error.h"

namespace qbx::dshow::av {
namespace {

// The byte offset of an IAsyncReader request is its start time in whole "seconds".
constexpr LONGLONG kByteUnits = UNITS;

// The string view finds the terminator itself, so the name must not be null; open_file checks that
// before calling.
std::string path_of(LPCOLESTR name) {
  return base::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(name)));
}

// The byte count includes the terminator: a 5-character name copies 12 bytes. The block comes from
// CoTaskMemAlloc, so the COM caller frees it with CoTaskMemFree.
HRESULT copy_name(const std::u16string& name, LPOLESTR* out) {
  size_t bytes = (name.size() + 1) * sizeof(char16_t);
  auto* p = static_cast<char16_t*>(CoTaskMemAlloc(bytes));
  if (!p) return E_OUTOFMEMORY;
  std::memcpy(p, name.c_str(), bytes);
  *out = reinterpret_cast<LPOLESTR>(p);
  return S_OK;
}

// Owns the descriptor handed to it and closes it on destruction, so once Load passes it over
// nothing else may close it.
class FileBytes : public ByteSource {
 public:
  FileBytes(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~FileBytes() override { ::close(fd_); }
  int read(int64_t pos, uint8_t* buffer, int length) override {
    // Nothing is read at or past the end; otherwise the length is cut to what remains: position 90
    // of a 100-byte file with length 32 reads 10 bytes.
    if (pos >= size_) return 0;
    ssize_t n = ::pread(fd_, buffer, size_t(std::min<int64_t>(length, size_ - pos)), pos);
    return n < 0 ? -1 : int(n);
  }
  int64_t size() override { return size_; }

 private:
  int fd_;
  int64_t size_;
};

// Holds its own reference on the upstream reader for its whole life. When Length fails size_ stays
// 0, and every read then returns 0.
class ReaderBytes : public ByteSource {
 public:
  explicit ReaderBytes(IAsyncReader* reader) : reader_(reader) {
    reader_->AddRef();
    LONGLONG total = 0, available = 0;
    if (SUCCEEDED(reader_->Length(&total, &available))) size_ = total;
  }
  ~ReaderBytes() override { reader_->Release(); }
  int read(int64_t pos, uint8_t* buffer, int length) override {
    if (pos >= size_) return 0;
    LONG n = LONG(std::min<int64_t>(length, size_ - pos));
    // Any success code from SyncRead, S_FALSE included, reports the full cut count n.
    return FAILED(reader_->SyncRead(pos, n, buffer)) ? -1 : int(n);
  }
  int64_t size() override { return size_; }

 private:
  IAsyncReader* reader_;
  int64_t size_ = 0;
};

// Opens a file for reading; the Win32 error as an HRESULT on failure.
HRESULT open_file(LPCOLESTR file_name, int* fd, int64_t* size) {
  // A missing file, a failed fstat and a file that is not regular all give ERROR_FILE_NOT_FOUND.
  if (!file_name) return E_POINTER;
  *fd = ::open(path_of(file_name).c_str(), O_RDONLY | O_CLOEXEC);
  if (*fd < 0) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  struct stat st{};
  // Only a regular file is taken: a directory or device is refused, and its descriptor is closed
  // with *fd set back to -1.
  if (::fstat(*fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
  }
  *size = st.st_size;
  return S_OK;
}

}  // namespace

// ---- File Source (Async.)

AsyncReaderPin::AsyncReaderPin(AsyncFileSource* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("async reader pin", filter, lock, phr, u"Output", PINDIR_OUTPUT), source_(filter) {}

HRESULT AsyncReaderPin::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // The pin answers IAsyncReader itself; every other interface goes to CBasePin.
  if (riid == IID_IAsyncReader) return GetInterface(static_cast<IAsyncReader*>(this), object);
  return CBasePin::NonDelegatingQueryInterface(riid, object);
}

HRESULT AsyncReaderPin::CheckMediaType(const CMediaType* mt) {
  // A stream type is accepted when its subtype is unset or equals the one Load chose.
  return *mt->Type() == MEDIATYPE_Stream && (*mt->Subtype() == GUID_NULL || *mt->Subtype() == *source_->type().Subtype())
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT AsyncReaderPin::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  // Exactly one type is offered, at position 0: the one Load chose.
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  *mt = source_->type();
  return S_OK;
}

// Wakes every WaitForNext waiter; until EndFlush, Request refuses new samples and WaitForNext
// returns queued ones marked as failed.
HRESULT AsyncReaderPin::BeginFlush() {
  std::lock_guard lock(mutex_);
  flushing_ = true;
  cv_.notify_all();
  return S_OK;
}

HRESULT AsyncReaderPin::EndFlush() {
  std::lock_guard lock(mutex_);
  flushing_ = false;
  return S_OK;
}

// Uses the allocator offered, with a reference of its own, or else creates a memory allocator. The
// reference left in *actual belongs to the caller; on a failed SetProperties it is released.
HRESULT AsyncReaderPin::RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props,
                                         IMemAllocator** actual) {
  if (!props || !actual) return E_POINTER;
  IMemAllocator* a = preferred;
  if (a) {
    a->AddRef();
  } else {
    HRESULT hr = CreateMemoryAllocator(&a);
    if (FAILED(hr)) return hr;
  }
  ALLOCATOR_PROPERTIES got{};
  // An alignment of 0 or less is asked for as 1, byte alignment.
  if (props->cbAlign <= 0) props->cbAlign = 1;
  HRESULT hr = a->SetProperties(props, &got);
  if (FAILED(hr)) {
    a->Release();
    return hr;
  }
  *actual = a;
  return S_OK;
}

// The sample's times carry byte offsets scaled by kByteUnits: start 3 * UNITS and stop 5 * UNITS
// read bytes 3 and 4. The span must fit the sample's buffer. Near the end of the file only what
// remains is read and the answer is S_FALSE with the shorter actual length; at or past the end
// nothing is read.
HRESULT AsyncReaderPin::read_into(IMediaSample* sample) {
  REFERENCE_TIME start = 0, stop = 0;
  HRESULT hr = sample->GetTime(&start, &stop);
  if (FAILED(hr)) return hr;
  LONGLONG pos = start / kByteUnits;
  LONGLONG end = stop / kByteUnits;
  if (pos < 0 || end < pos || end - pos > sample->GetSize()) return E_INVALIDARG;
  BYTE* buffer = nullptr;
  sample->GetPointer(&buffer);
  LONG want = LONG(end - pos);
  LONG have = LONG(std::max<LONGLONG>(0, std::min<LONGLONG>(want, source_->size() - pos)));
  ssize_t n = have ? ::pread(source_->fd(), buffer, size_t(have), pos) : 0;
  if (n < 0) return E_FAIL;
  sample->SetActualDataLength(LONG(n));
  return n == want ? S_OK : S_FALSE;
}

// The read completes before Request returns; a failed read is reported here and nothing is queued.
// A queued sample carries a reference that WaitForNext passes on to its caller.
HRESULT AsyncReaderPin::Request(IMediaSample* sample, DWORD_PTR user) {
  if (!sample) return E_POINTER;
  {
    std::lock_guard lock(mutex_);
    if (flushing_) return VFW_E_WRONG_STATE;
  }
  HRESULT hr = read_into(sample);
  if (FAILED(hr)) return hr;
  sample->AddRef();
  std::lock_guard lock(mutex_);
  done_.emplace_back(sample, user);
  cv_.notify_all();
  return S_OK;
}

// Samples come back in the order they were requested. A finite timeout with nothing ready gives
// VFW_E_TIMEOUT; a flush with an empty queue gives VFW_E_WRONG_STATE and a null sample.
HRESULT AsyncReaderPin::WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) {
  if (!sample || !user) return E_POINTER;
  *sample = nullptr;
  *user = 0;
  std::unique_lock lock(mutex_);
  auto ready = [&] { return flushing_ || !done_.empty(); };
  if (timeout == INFINITE) cv_.wait(lock, ready);
  else if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout), ready)) return VFW_E_TIMEOUT;
  if (!done_.empty()) {
    // During a flush the outstanding samples come back, marked as failed.
    *sample = done_.front().first;
    *user = done_.front().second;
    done_.pop_front();
    return flushing_ ? VFW_E_WRONG_STATE : S_OK;
  }
  return VFW_E_WRONG_STATE;
}

HRESULT AsyncReaderPin::SyncReadAligned(IMediaSample* sample) {
  if (!sample) return E_POINTER;
  // The same read as Request, but the sample is returned at once and nothing is queued.
  return read_into(sample);
}

// A length reaching past the end reads what remains and returns S_FALSE; a position past the end
// reads nothing and also returns S_FALSE.
HRESULT AsyncReaderPin::SyncRead(LONGLONG position, LONG length, BYTE* buffer) {
  if (!buffer) return E_POINTER;
  if (position < 0 || length < 0) return E_INVALIDARG;
  LONG have = LONG(std::max<LONGLONG>(0, std::min<LONGLONG>(length, source_->size() - position)));
  ssize_t n = have ? ::pread(source_->fd(), buffer, size_t(have), position) : 0;
  if (n < 0) return E_FAIL;
  return n == length ? S_OK : S_FALSE;
}

HRESULT AsyncReaderPin::Length(LONGLONG* total, LONGLONG* available) {
  if (!total || !available) return E_POINTER;
  *total = *available = source_->size();
  return S_OK;
}

AsyncFileSource::AsyncFileSource(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter("File Source (Async.)", unk, &lock_, CLSID_AsyncReader), pin_(this, &lock_, phr) {}

AsyncFileSource::~AsyncFileSource() {
  // The descriptor belongs to the filter: the pin only borrows it through fd().
  if (fd_ >= 0) ::close(fd_);
}

CUnknown* AsyncFileSource::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new AsyncFileSource(unk, &hr);
  if (phr) *phr = hr;
  return f;
}

HRESULT AsyncFileSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return CBaseFilter::NonDelegatingQueryInterface(riid, object);
}

// One file per source: a second Load gives E_UNEXPECTED. IncrementPinVersion follows because
// GetPinCount now reports the pin that was hidden before.
HRESULT AsyncFileSource::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) {
  CAutoLock lock(&lock_);
  if (fd_ >= 0) return E_UNEXPECTED;  // one file per source, as Windows'
  int fd = -1;
  int64_t size = 0;
  HRESULT hr = open_file(file_name, &fd, &size);
  if (FAILED(hr)) return hr;
  fd_ = fd;
  size_ = size;
  name_ = reinterpret_cast<const char16_t*>(file_name);
  type_.InitMediaType();
  type_.SetType(&MEDIATYPE_Stream);
  // The caller's media type, when given, replaces the stream type set just above, subtype
  // included.
  if (mt) {
    type_ = *mt;
  } else {
    // Bytes 0 to 3 must be "RIFF" and 8 to 11 "AVI "; the size in bytes 4 to 7 is not looked at. A
    // file shorter than 12 bytes gets GUID_NULL.
    char head[12] = {};
    if (::pread(fd_, head, sizeof head, 0) == ssize_t(sizeof head) && std::memcmp(head, "RIFF", 4) == 0 &&
        std::memcmp(head + 8, "AVI ", 4) == 0)
      type_.SetSubtype(&MEDIASUBTYPE_Avi);
    else
      type_.SetSubtype(&GUID_NULL);
  }
  IncrementPinVersion();
  return S_OK;
}

HRESULT AsyncFileSource::GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) {
  if (!file_name) return E_POINTER;
  CAutoLock lock(&lock_);
  // E_FAIL until a file is loaded; the name is handed out in a new task-memory block.
  if (fd_ < 0) return E_FAIL;
  if (mt) CopyMediaType(mt, &type_);
  return copy_name(name_, file_name);
}

// ---- AVI splitter

SplitterInputPin::SplitterInputPin(AviSplitter* filter, CCritSec* lock, HRESULT* phr)
    : CBasePin("avi splitter input", filter, lock, phr, u"input pin", PINDIR_INPUT), splitter_(filter) {}

HRESULT SplitterInputPin::CheckMediaType(const CMediaType* mt) {
  // Any stream subtype connects here; the AVI check is made by open_reader when the connection
  // completes.
  return *mt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

// The demultiplexer is opened before the base completes the connection, so a failure there refuses
// it. The QueryInterface reference is released after open_reader, since ReaderBytes takes one of
// its own.
HRESULT SplitterInputPin::CompleteConnect(IPin* receive_pin) {
  IAsyncReader* reader = nullptr;
  if (FAILED(receive_pin->QueryInterface(IID_IAsyncReader, reinterpret_cast<void**>(&reader))) || !reader)
    return VFW_E_NO_TRANSPORT;
  HRESULT hr = splitter_->open_reader(reader);
  reader->Release();
  if (FAILED(hr)) return hr;
  return CBasePin::CompleteConnect(receive_pin);
}

HRESULT SplitterInputPin::BreakConnect() {
  // The demultiplexer is closed before the base drops the connection.
  splitter_->close();
  return CBasePin::BreakConnect();
}

AviSplitter::AviSplitter(LPUNKNOWN unk, HRESULT* phr)
    : DemuxFilter("AVI Splitter", unk, CLSID_AviSplitter), input_(this, &filter_lock_, phr) {}

AviSplitter::~AviSplitter() = default;

CUnknown* AviSplitter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new AviSplitter(unk, &hr);
  if (phr) *phr = hr;
  return f;
}

HRESULT AviSplitter::open_reader(IAsyncReader* reader) {
  // RIFF only, as Windows' splitter: anything else is not an AVI file.
  BYTE head[12] = {};
  // The header read must answer exactly S_OK: a file shorter than 12 bytes gives S_FALSE and is
  // refused.
  if (reader->SyncRead(0, sizeof head, head) != S_OK || std::memcmp(head, "RIFF", 4) != 0 ||
      std::memcmp(head + 8, "AVI ", 4) != 0)
    return VFW_E_INVALID_FILE_FORMAT;
  return open(std::make_unique<ReaderBytes>(reader), "avi", false);
}

// ---- file readers

FileDemuxSource::FileDemuxSource(LPUNKNOWN unk, REFCLSID clsid) : DemuxFilter("File reader", unk, clsid) {}

// Both factories make the same class; only the class id passed on differs.
CUnknown* FileDemuxSource::CreateAsfReader(LPUNKNOWN unk, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new FileDemuxSource(unk, CLSID_WMAsfReader);
}

CUnknown* FileDemuxSource::CreateStreamBufferSource(LPUNKNOWN unk, HRESULT* phr) {
  if (phr) *phr = S_OK;
  return new FileDemuxSource(unk, CLSID_StreamBufferSource);
}

HRESULT FileDemuxSource::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IFileSourceFilter) return GetInterface(static_cast<IFileSourceFilter*>(this), object);
  return DemuxFilter::NonDelegatingQueryInterface(riid, object);
}

HRESULT FileDemuxSource::Load(LPCOLESTR file_name, const AM_MEDIA_TYPE*) {
  CAutoLock lock(&filter_lock_);
  // Refused once open; the name is kept only when the demultiplexer opened the file.
  if (is_open()) return E_UNEXPECTED;
  int fd = -1;
  int64_t size = 0;
  HRESULT hr = open_file(file_name, &fd, &size);
  if (FAILED(hr)) return hr;
  // Both read ASF (a recording is ASF too); anything else is refused at Load.
  hr = open(std::make_unique<FileBytes>(fd, size), "asf", true);
  if (SUCCEEDED(hr)) name_ = reinterpret_cast<const char16_t*>(file_name);
  return hr;
}

HRESULT FileDemuxSource::GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) {
  if (!file_name) return E_POINTER;
  CAutoLock lock(&filter_lock_);
  if (!is_open()) return E_FAIL;
  // No media type is reported: the caller's structure is zeroed.
  if (mt) std::memset(mt, 0, sizeof *mt);
  return copy_name(name_, file_name);
}

}  // namespace qbx::dshow::av
