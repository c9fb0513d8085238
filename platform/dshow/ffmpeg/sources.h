/*
 * Declares the COM classes that sources.cc implements. AsyncFileSource owns its single
 * AsyncReaderPin as a member; AviSplitter and FileDemuxSource derive from DemuxFilter, which does
 * the demultiplexing once they have handed it a byte source. Each pin keeps a raw pointer back to
 * the filter that holds it, and both share that filter's lock.
 */
#pragma once
// The source and splitter roles of the graph: File Source (Async.), the AVI splitter
// (RIFF only, pulling through IAsyncReader), and the file readers of ASF files (the WM
// ASF reader and the stream-buffer source of recordings).
#include <mutex>
#include <string>

#include "platform/com/memory.h"
#include "platform/dshow/ffmpeg/demux.h"

namespace qbx::dshow::av {

// Each filter passes one of these ids to its base constructor; FileDemuxSource takes either of the
// last two, depending on its factory.
inline constexpr CLSID CLSID_AsyncReader = qbx::com::guid("{E436EBB5-524F-11CE-9F53-0020AF0BA770}");
inline constexpr CLSID CLSID_AviSplitter = qbx::com::guid("{1B544C20-FD0B-11CE-8C63-00AA0044B51E}");
inline constexpr CLSID CLSID_WMAsfReader = qbx::com::guid("{187463A0-5BB7-11D3-ACBE-0080C75E246E}");
inline constexpr CLSID CLSID_StreamBufferSource = qbx::com::guid("{C9F5FE02-F851-4EB5-99EE-AD602AF1E619}");

class AsyncFileSource;

// The one output pin of File Source (Async.): the file's bytes through IAsyncReader.
class AsyncReaderPin : public CBasePin, public IAsyncReader {
 public:
  AsyncReaderPin(AsyncFileSource* filter, CCritSec* lock, HRESULT* phr);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // The pin's reference counts are those of CBasePin.
  ULONG NonDelegatingAddRef() override { return CBasePin::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CBasePin::NonDelegatingRelease(); }

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample* sample, DWORD_PTR user) override;
  HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

 private:
  HRESULT read_into(IMediaSample* sample);
  AsyncFileSource* source_;
  // mutex_ guards done_ and flushing_; cv_ is signalled when either changes.
  std::mutex mutex_;
  std::condition_variable cv_;
  // Samples read by Request and not yet collected by WaitForNext, each with the reference Request
  // took and the caller's cookie.
  std::deque<std::pair<IMediaSample*, DWORD_PTR>> done_;
  bool flushing_ = false;
};

class AsyncFileSource : public CBaseFilter, public IFileSourceFilter {
 public:
  AsyncFileSource(LPUNKNOWN unk, HRESULT* phr);
  ~AsyncFileSource() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  // No pin is shown until a file is loaded: both the count and GetPin test fd_.
  int GetPinCount() override { return fd_ >= 0 ? 1 : 0; }
  CBasePin* GetPin(int n) override { return n == 0 && fd_ >= 0 ? &pin_ : nullptr; }
  HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

  // The pin reads these without taking lock_; they are set only by Load.
  int fd() const { return fd_; }
  int64_t size() const { return size_; }
  const CMediaType& type() const { return type_; }

 private:
  CCritSec lock_;
  AsyncReaderPin pin_;
  int fd_ = -1;
  int64_t size_ = 0;
  std::u16string name_;
  CMediaType type_;
};

class AviSplitter;

class SplitterInputPin : public CBasePin {
 public:
  SplitterInputPin(AviSplitter* filter, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT BreakConnect() override;
  // Flushes on the splitter's input are accepted and do nothing here.
  HRESULT BeginFlush() override { return S_OK; }
  HRESULT EndFlush() override { return S_OK; }

 private:
  AviSplitter* splitter_;
};

class AviSplitter : public DemuxFilter {
 public:
  AviSplitter(LPUNKNOWN unk, HRESULT* phr);
  ~AviSplitter() override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  HRESULT open_reader(IAsyncReader* reader);

 protected:
  // DemuxFilter reaches the splitter's input through this.
  CBasePin* input_pin() override { return &input_; }

 private:
  SplitterInputPin input_;
};

// Opens the file itself: the WM ASF reader, and the stream-buffer source of recordings.
class FileDemuxSource : public DemuxFilter, public IFileSourceFilter {
 public:
  FileDemuxSource(LPUNKNOWN unk, REFCLSID clsid);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR* file_name, AM_MEDIA_TYPE* mt) override;
  static CUnknown* CreateAsfReader(LPUNKNOWN unk, HRESULT* phr);
  static CUnknown* CreateStreamBufferSource(LPUNKNOWN unk, HRESULT* phr);

 private:
  // Kept only for GetCurFile.
  std::u16string name_;
};

}  // namespace qbx::dshow::av
