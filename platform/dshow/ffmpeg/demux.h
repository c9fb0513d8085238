#pragma once
// A libavformat demultiplexer as a DirectShow filter: one output pin per stream that we
// can describe, carrying the stream's own compressed format. One demux thread reads the
// packets into a queue per pin; one thread per pin delivers its queue, so that a
// renderer that holds its pin (a paused video renderer) does not starve the others.
//
// Times are 100 ns, from the stream's time base, less the segment start (the file's
// start time plus the seek position); a stream whose stamps leap away from the others'
// goes on from where it was (TimeLines). A stream whose data ends before the others' gets
// its end of stream once the demultiplexer has read on without it and a second reading,
// ahead, finds nothing more of it (EndLearner, Scout; what it finds goes on at once), or,
// in an AVI whose index covers its data, as soon as the demultiplexer is past its last
// chunk; played from beyond a known end, it ends at once. After a seek, compressed streams start
// at the key frame before the position (negative times, dropped by the decoders); PCM is
// cut at 0.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "platform/dshow/dshow.h"
#include "platform/dshow/ffmpeg/byte_io.h"
#include "platform/dshow/ffmpeg/end_learner.h"
#include "platform/dshow/ffmpeg/scout.h"
#include "platform/dshow/media_time_seeking.h"

namespace qbx::dshow::av {

// The bytes under the demuxer: a file or an upstream IAsyncReader.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Bytes read at pos (0 at the end), or -1 on an error.
  virtual int read(int64_t pos, uint8_t* buffer, int length) = 0;
  virtual int64_t size() = 0;
  // A network stream: wakes a read that waits, for good (the stream is not restarted).
  virtual void interrupt() {}
};

class DemuxFilter;

class DemuxOutputPin : public CBaseOutputPin, public CMediaTimeSeeking {
 public:
  DemuxOutputPin(DemuxFilter* filter, HRESULT* phr, LPCWSTR name, int stream, const CMediaType& mt, bool pcm);
  ~DemuxOutputPin() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  ULONG NonDelegatingAddRef() override { return CBaseOutputPin::NonDelegatingAddRef(); }
  ULONG NonDelegatingRelease() override { return CBaseOutputPin::NonDelegatingRelease(); }

  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;

  // IMediaSeeking: the filter's, through its first connected pin.
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

  int stream() const { return stream_; }

 private:
  friend class DemuxFilter;
  struct Item {
    AVPacket* packet = nullptr;  // null: end of stream
  };
  // The demux thread's side: false when the pin takes no more (stopping or dead).
  bool push(AVPacket* packet);
  void push_end();
  // Until the end has gone downstream (or the pin stops, or takes nothing more).
  void wait_end_delivered();
  void clear();
  void start(REFERENCE_TIME base, REFERENCE_TIME segment_stop);
  void request_stop();
  void join();
  void deliver_loop();
  HRESULT deliver_packet(AVPacket* packet);

  DemuxFilter* demux_;
  int stream_;
  CMediaType type_;
  bool pcm_;
  AVRational time_base_{1, 1};

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  size_t queued_bytes_ = 0;
  bool stopping_ = false;
  bool dead_ = false;   // downstream refused: drop what comes
  bool ended_ = false;  // the end is queued
  bool end_delivered_ = false;
  bool pusher_waits_ = false;  // the demux thread waits for room
  bool taker_waits_ = false;   // the delivery thread waits for a packet
  REFERENCE_TIME base_ = 0;  // subtracted from every time
  REFERENCE_TIME segment_length_ = 0;
  bool first_ = true;
  bool past_end_ = false;  // the segment's stop was reached
  bool need_key_ = true;   // video: nothing before the first key frame of a segment
  std::thread thread_;
};

class DemuxFilter : public CBaseFilter {
 public:
  DemuxFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid);
  ~DemuxFilter() override;

  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // Opens the bytes with the named format (null: probe) and makes the pins. Only stopped.
  HRESULT open(std::unique_ptr<ByteSource> source, const char* format, bool asf_pin_names);
  // The same over a live stream: read once, front to back, never sought.
  HRESULT open_stream(std::unique_ptr<ByteSource> source, const char* format, bool asf_pin_names);
  // Disconnects and drops the output pins and closes the demuxer.
  void close();
  bool is_open() const { return fmt_ != nullptr; }
  CCritSec* pin_lock() { return &filter_lock_; }

  // Seeking, for the pins.
  bool is_master(DemuxOutputPin* pin);
  HRESULT set_positions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags);
  REFERENCE_TIME duration() const { return duration_; }
  REFERENCE_TIME start_position() const { return start_; }
  REFERENCE_TIME stop_position() const { return stop_; }

 protected:
  // A subclass with an input pin puts it first.
  virtual CBasePin* input_pin() { return nullptr; }
  CCritSec filter_lock_;

 private:
  void start_streaming();
  void stop_streaming();
  void demux_loop();
  void learn_stream_ends();
  // A packet of this stream was read: a stream whose last chunk came before it has ended.
  void note_packet(const AVPacket* packet, EndLearner& learner);
  void end_learnt(int stream, REFERENCE_TIME end);
  // Ends a stream that ended before the others, before they go on (demux thread).
  void end_pin(int stream);

  std::unique_ptr<ByteSource> source_;
  std::unique_ptr<ByteIo> io_;    // over source_
  std::unique_ptr<Scout> scout_;  // over source_; none for a live stream
  AVFormatContext* fmt_ = nullptr;
  std::vector<DemuxOutputPin*> pins_;
  std::vector<DemuxOutputPin*> retired_;  // pins of an earlier file: a peer may hold one
  std::vector<DemuxOutputPin*> by_stream_;
  // Where each stream's data ends, by an index that covers the data: its last chunk's
  // position (-1: not known); and the time its last packet ends (-1: not known; a file
  // time, 100 ns), by the index or learnt from the stream.
  struct StreamEnd {
    int64_t last_pos = -1;
    REFERENCE_TIME end = -1;
    bool learnt = false;   // the end was learnt from the stream: a seek back learns it anew
    bool in_last = false;  // its last chunk is being read
  };
  std::vector<StreamEnd> ends_;
  // This segment's: the streams whose end the demux thread learns, and from where.
  std::vector<bool> watched_;
  REFERENCE_TIME learn_from_ = EndLearner::kNoTime;
  REFERENCE_TIME file_start_ = 0;
  REFERENCE_TIME duration_ = 0;
  REFERENCE_TIME start_ = 0;
  REFERENCE_TIME stop_ = 0;
  std::atomic<bool> stopping_{false};
  bool streamed_ = false;
  bool at_start_ = false;  // nothing read since the file was opened
  std::thread demux_;
  bool streaming_ = false;
};

}  // namespace qbx::dshow::av
