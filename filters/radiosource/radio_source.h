#pragma once
// ZelQbxRadioSource: pushes the body of one HTTP radio stream, unchanged, out of its pin
// "Out"; the pin also answers IAsyncReader for a pulling downstream filter.
#include <memory>

#include "platform/dshow/dshow.h"
#include "platform/http/http_get.h"

class CQbxRadioSource;

class CQbxRadioSourcePin : public CSourceStream, public IAsyncReader {
 public:
  CQbxRadioSourcePin(HRESULT* phr, CQbxRadioSource* filter);
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CSourceStream::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CSourceStream::NonDelegatingRelease(); }

  HRESULT FillBuffer(IMediaSample* sample) override;
  using CSourceStream::GetMediaType;
  HRESULT GetMediaType(CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT InitAllocator(IMemAllocator** allocator) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Notify(IBaseFilter*, Quality) override { return E_FAIL; }

  // IPin and IAsyncReader share these two.
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

  // IAsyncReader
  HRESULT RequestAllocator(IMemAllocator* preferred, ALLOCATOR_PROPERTIES* props, IMemAllocator** actual) override;
  HRESULT Request(IMediaSample*, DWORD_PTR) override { return E_NOTIMPL; }
  HRESULT WaitForNext(DWORD timeout, IMediaSample** sample, DWORD_PTR* user) override;
  HRESULT SyncReadAligned(IMediaSample* sample) override;
  HRESULT SyncRead(LONGLONG position, LONG length, BYTE* buffer) override;
  HRESULT Length(LONGLONG* total, LONGLONG* available) override;

  // The pin's one read: never waits. S_OK with *count 0 when nothing has come yet or the
  // stream has ended; E_INVALIDARG without a link.
  HRESULT ReadStreamBytes(BYTE* buffer, LONG length, LONG* count);

  // The filter hands over a new link (or none); the old one is closed.
  void set_link(std::unique_ptr<qbx::http::Get> link);
  void set_type(const CMediaType& type);

 private:
  // One sample's read with its waits; the bytes read (0: the stream ended).
  LONG fill(IMediaSample* sample);

  CCritSec read_lock_;  // every read, and the swap of the link
  std::unique_ptr<qbx::http::Get> link_;
  CMediaType type_;
  BOOL flushing_ = FALSE;
  CAMEvent stopping_{TRUE};  // ends the pauses of a fill when the graph stops
};

class CQbxRadioSource : public CSource, public IFileSourceFilter {
 public:
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  ~CQbxRadioSource() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT Load(LPCOLESTR file_name, const AM_MEDIA_TYPE* mt) override;
  HRESULT GetCurFile(LPOLESTR*, AM_MEDIA_TYPE*) override { return E_NOTIMPL; }

 private:
  CQbxRadioSource(LPUNKNOWN unk, HRESULT* phr);

  CQbxRadioSourcePin* pin_ = nullptr;
  CMediaType type_;          // the current output type
  CMediaType default_type_;  // Stream / MPEG1Audio
};
