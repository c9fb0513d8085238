/*
 * Passes on a program stream's audio: each input piece goes to the filter's extractor under its
 * stream mutex, and the audio bytes that come back are cut into output buffers and delivered
 * without times. End of stream and flushes go downstream. The end of a flush, and a pause from
 * stopped, both clear the extractor, so a packet cut off by either is dropped and the audio stream
 * is chosen anew.
 */
#include "outside/production/codecs/mpeg_out_splitter.h"

#include <algorithm>
#include <cstring>

namespace qbx::codecs {

SplitterInput::SplitterInput(MpegOutSplitter* f, CCritSec* lock, HRESULT* phr)
    : CBaseInputPin("splitter input", f, lock, phr, u"Input"), splitter_(f) {}

HRESULT SplitterInput::CheckMediaType(const CMediaType* mt) {
  return *mt->Type() == MEDIATYPE_Stream ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SplitterInput::Receive(IMediaSample* sample) {
  // The base class refuses samples while stopped or flushing, and any result but S_OK is handed
  // back as it is.
  HRESULT hr = CBaseInputPin::Receive(sample);
  if (hr != S_OK) return hr;
  BYTE* data = nullptr;
  sample->GetPointer(&data);
  std::string audio;
  {
    std::lock_guard lock(splitter_->stream_);
    // The extractor is fed even when the output is unconnected, so the partial packet it holds
    // stays in step with the input. A negative data length counts as zero.
    splitter_->extractor_.feed(data, size_t(std::max<LONG>(0, sample->GetActualDataLength())), &audio);
  }
  SplitterOutput& out = splitter_->out_;
  if (!out.IsConnected()) return S_OK;
  size_t done = 0;
  // The audio goes out in pieces no larger than one output buffer: with 64 KiB buffers, 150000
  // bytes make three samples of 65536, 65536 and 18928.
  while (done < audio.size()) {
    IMediaSample* o = nullptr;
    hr = out.GetDeliveryBuffer(&o, nullptr, nullptr, 0);
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    o->GetPointer(&p);
    size_t n = std::min(size_t(o->GetSize()), audio.size() - done);
    std::memcpy(p, audio.data() + done, n);
    o->SetActualDataLength(LONG(n));
    o->SetTime(nullptr, nullptr);
    hr = out.Deliver(o);
    o->Release();
    // If downstream gives anything but S_OK, the rest of this piece's audio is not sent.
    if (hr != S_OK) return hr;
    done += n;
  }
  return S_OK;
}

HRESULT SplitterInput::EndOfStream() {
  return splitter_->out_.IsConnected() ? splitter_->out_.DeliverEndOfStream() : S_OK;
}

HRESULT SplitterInput::BeginFlush() {
  HRESULT hr = CBaseInputPin::BeginFlush();
  if (splitter_->out_.IsConnected()) splitter_->out_.DeliverBeginFlush();
  return hr;
}

HRESULT SplitterInput::EndFlush() {
  {
    std::lock_guard lock(splitter_->stream_);
    splitter_->extractor_.reset();
  }
  if (splitter_->out_.IsConnected()) splitter_->out_.DeliverEndFlush();
  return CBaseInputPin::EndFlush();
}

SplitterOutput::SplitterOutput(MpegOutSplitter* f, CCritSec* lock, HRESULT* phr)
    : CBaseOutputPin("splitter output", f, lock, phr, u"Audio") {}

HRESULT SplitterOutput::CheckMediaType(const CMediaType* mt) {
  // Besides MPEG-1 audio payload, a null subtype is accepted, so a peer that names no subtype can
  // connect.
  return *mt->Type() == MEDIATYPE_Audio &&
                 (*mt->Subtype() == MEDIASUBTYPE_MPEG1AudioPayload || *mt->Subtype() == GUID_NULL)
             ? S_OK
             : VFW_E_TYPE_NOT_ACCEPTED;
}

HRESULT SplitterOutput::GetMediaType(int position, CMediaType* mt) {
  if (position < 0) return E_INVALIDARG;
  if (position > 0) return VFW_S_NO_MORE_ITEMS;
  mt->InitMediaType();
  mt->SetType(&MEDIATYPE_Audio);
  mt->SetSubtype(&MEDIASUBTYPE_MPEG1AudioPayload);
  mt->SetFormatType(&FORMAT_None);
  return S_OK;
}

HRESULT SplitterOutput::DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) {
  // At least eight buffers of 64 KiB; a larger request from the peer is kept, and an unset
  // alignment becomes one.
  request->cBuffers = std::max<LONG>(request->cBuffers, 8);
  request->cbBuffer = std::max<LONG>(request->cbBuffer, 64 << 10);
  if (request->cbAlign <= 0) request->cbAlign = 1;
  ALLOCATOR_PROPERTIES actual{};
  return allocator->SetProperties(request, &actual);
}

MpegOutSplitter::MpegOutSplitter(LPUNKNOWN unk, HRESULT* phr)
    : CBaseFilter("MPEG Out Splitter", unk, &lock_, CLSID_MpegOutSplitter), in_(this, &lock_, phr), out_(this, &lock_, phr) {}

CUnknown* MpegOutSplitter::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  HRESULT hr = S_OK;
  auto* f = new MpegOutSplitter(unk, &hr);
  if (phr) *phr = hr;
  return f;
}

HRESULT MpegOutSplitter::Pause() {
  CAutoLock lock(&lock_);
  if (IsStopped()) {
    std::lock_guard s(stream_);
    extractor_.reset();  // a new stream
  }
  return CBaseFilter::Pause();
}

}  // namespace qbx::codecs
