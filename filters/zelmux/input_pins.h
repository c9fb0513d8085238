#pragma once
// The multiplexer's inputs: "Video In" and "Audio In" (elementary stream or PES) push
// into their stream queues, "Subtitles In" offers whole subpicture packets to its store.
#include "filters/zelmux/audio_queue.h"
#include "filters/zelmux/subtitle_store.h"
#include "filters/zelmux/video_queue.h"
#include "platform/dshow/dshow.h"

namespace zelmux {

class PsMuxFilter;

class MuxInputPin : public CBaseInputPin {
 public:
  MuxInputPin(LPCTSTR object_name, PsMuxFilter* filter, HRESULT* phr, LPCWSTR name);

  HRESULT Active() override;
  HRESULT EndOfStream() override;
  // Samples come while paused, before Run: the connection's type tells PES at once.
  HRESULT SetMediaType(const CMediaType* mt) override;
  bool ended() const { return ended_; }

 protected:
  // 90 kHz time of a sample: its media time, replaced by its stream time (0: none).
  static int64_t sample_time(IMediaSample* sample);

  PsMuxFilter* filter_;
  CCritSec lock_;  // the pin's own lock
  bool pes_ = false;
  std::atomic<bool> ended_{false};
};

class VideoInPin : public MuxInputPin {
 public:
  VideoInPin(PsMuxFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Inactive() override;
  HRESULT Receive(IMediaSample* sample) override;
  VideoStreamQueue& queue() { return queue_; }

 private:
  VideoStreamQueue queue_;
};

class AudioInPin : public MuxInputPin {
 public:
  AudioInPin(PsMuxFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT Inactive() override;
  HRESULT Receive(IMediaSample* sample) override;
  AudioStreamQueue& queue() { return queue_; }

 private:
  AudioStreamQueue queue_;
};

class SubtitleInPin : public MuxInputPin {
 public:
  SubtitleInPin(PsMuxFilter* filter, HRESULT* phr);
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  SubtitleStore& store() { return store_; }

 private:
  SubtitleStore store_;
};

}  // namespace zelmux
