/*
 * Declares a filter with one stream input pin and one audio output pin, both on the filter's lock.
 * The input pin does the work, reaching the filter's mutex, extractor and output pin through
 * friend access.
 */
#pragma once
// The MPEG output splitter: takes the encoder's program stream and gives its audio
// elementary stream.
#include <mutex>

#include "qbx_codecs.h"
#include "outside/production/codecs/ps_audio_extractor.h"

namespace qbx::codecs {

class MpegOutSplitter;

class SplitterInput : public CBaseInputPin {
 public:
  SplitterInput(MpegOutSplitter* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int, CMediaType*) override { return VFW_S_NO_MORE_ITEMS; }
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;

 private:
  MpegOutSplitter* splitter_;
};

class SplitterOutput : public CBaseOutputPin {
 public:
  SplitterOutput(MpegOutSplitter* f, CCritSec* lock, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
};

class MpegOutSplitter : public CBaseFilter {
 public:
  MpegOutSplitter(LPUNKNOWN unk, HRESULT* phr);
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);
  int GetPinCount() override { return 2; }
  // Pin 0 is the input and pin 1 the output; any other index gives null.
  CBasePin* GetPin(int n) override { return n == 0 ? static_cast<CBasePin*>(&in_) : n == 1 ? &out_ : nullptr; }
  HRESULT Pause() override;

 private:
  friend class SplitterInput;
  CCritSec lock_;
  // Guards the extractor between the input's streaming thread and Pause, which clears it on its
  // caller's thread.
  std::mutex stream_;
  SplitterInput in_;
  SplitterOutput out_;
  // Holds a packet cut across input pieces, and the chosen audio stream id, until reset.
  PsAudioExtractor extractor_;
};

}  // namespace qbx::codecs
