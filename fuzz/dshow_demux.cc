// The splitters' view of a file (the streams and the types their pins offer, where an
// AVI's data and index lie, an ASF header's length), and the decoders' reading of a type's
// format block from upstream.
#include <cstring>

#include "platform/dshow/ffmpeg/asf_layout.h"
#include "platform/dshow/ffmpeg/av_media_type.h"
#include "platform/dshow/ffmpeg/avi_layout.h"
#include "platform/dshow/ffmpeg/demux.h"

namespace {

// Serves reads from the fuzz buffer. A read at or past the end returns 0, and a read near the end
// returns only the bytes that remain.
class MemoryBytes : public qbx::dshow::av::ByteSource {
 public:
  MemoryBytes(const uint8_t* data, size_t size) : data_(data), size_(int64_t(size)) {}
  int read(int64_t pos, uint8_t* buffer, int length) override {
    if (pos >= size_) return 0;
    int n = int(std::min<int64_t>(length, size_ - pos));
    std::memcpy(buffer, data_ + pos, size_t(n));
    return n;
  }
  int64_t size() override { return size_; }

 private:
  const uint8_t* data_;
  int64_t size_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte selects the mode: 0 and 1 run the demux on AVI or ASF, 2 and 3 read a video or
  // audio format block, 4 reads the AVI layout and 5 reads the ASF duration.
  const uint8_t mode = data[0] % 6;
  ++data;
  --size;
  if (mode == 5) {
    MemoryBytes bytes(data, size);
    qbx::dshow::av::read_asf_duration(bytes);
    return 0;
  }
  if (mode == 4) {
    MemoryBytes bytes(data, size);
    const qbx::dshow::av::AviLayout layout = qbx::dshow::av::read_avi_layout(bytes);
    // The span checked runs from the midpoint of the input to the movi end found in the layout.
    qbx::dshow::av::only_padding_between(bytes, int64_t(size / 2), layout.movi_end);
    return 0;
  }
  if (mode < 2) {
    auto* f = new qbx::dshow::av::DemuxFilter("fuzz", nullptr, GUID_NULL);
    // The filter is held by this reference until the matching release below frees it.
    f->NonDelegatingAddRef();
    f->open(std::make_unique<MemoryBytes>(data, size), mode == 0 ? "avi" : "asf", mode == 1);
    for (int i = 0; i < f->GetPinCount(); ++i) {
      CMediaType mt;
      // Only each pin's first media type is read back through the decoders' format reader.
      if (f->GetPin(i)->GetMediaType(0, &mt) == S_OK) {
        qbx::dshow::av::StreamFormat out;
        qbx::dshow::av::stream_format_of_type(mt, &out);
      }
    }
    f->NonDelegatingRelease();
    return 0;
  }
  CMediaType mt;
  mt.SetType(mode == 2 ? &MEDIATYPE_Video : &MEDIATYPE_Audio);
  // For video, the parity of the size chooses between VideoInfo2 and VideoInfo, so both layouts
  // get exercised.
  mt.SetFormatType(mode == 2 ? (size % 2 ? &FORMAT_VideoInfo2 : &FORMAT_VideoInfo) : &FORMAT_WaveFormatEx);
  mt.SetFormat(data, ULONG(size));
  qbx::dshow::av::StreamFormat out;
  qbx::dshow::av::stream_format_of_type(mt, &out);
  qbx::dshow::av::PcmLayout pcm;
  qbx::dshow::av::pcm_layout_of(mt.pbFormat, mt.cbFormat, &pcm);
  return 0;
}
