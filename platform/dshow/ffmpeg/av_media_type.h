#pragma once
// Media types of compressed streams as Windows' splitters give them: VideoInfo with the
// stream's FOURCC in biCompression and as the subtype, or WaveFormatEx with its format
// tag; the codec's extra data follows the header. And the way back, for the decoders.
#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "platform/dshow/dshow.h"

namespace qbx::dshow::av {

// {XXXXXXXX-0000-0010-8000-00AA00389B71}: the subtype of a FOURCC or a format tag.
GUID fourcc_guid(uint32_t fourcc);

// The type of a demuxed stream; false for a stream we do not offer (no tag, no size).
bool media_type_of_stream(const AVCodecParameters* par, AVRational frame_rate, CMediaType* mt);

// What a decoder needs from an input type, bounded by the type's own format block.
struct StreamFormat {
  bool video = false;
  AVCodecID codec = AV_CODEC_ID_NONE;
  uint32_t tag = 0;
  int width = 0, height = 0;
  REFERENCE_TIME time_per_frame = 0;
  int sample_rate = 0, channels = 0, bits = 0, block_align = 0;
  int64_t bit_rate = 0;
  std::vector<uint8_t> extradata;
};

// False when the type is not a compressed video or audio type that libavcodec decodes.
bool stream_format_of_type(const AM_MEDIA_TYPE& mt, StreamFormat* out);

// Uncompressed sound as a wave format block names it: tag 1 (integers of 8, 16, 24 or 32
// bits) or 3 (IEEE float of 32 or 64 bits) by its bits per sample, WAVE_FORMAT_EXTENSIBLE by
// its SubFormat, container bits and valid bits. A layout that is none of these, or whose
// block does not hold one sample of each channel, is refused: read as another, the sound
// would play at the wrong length.
enum class Pcm { kNotPcm, kPcm, kRefused };
struct PcmLayout {
  AVCodecID codec = AV_CODEC_ID_NONE;
  int bytes = 0;  // of one sample of one channel
  bool is_float = false;
};
Pcm pcm_layout_of(const BYTE* format, size_t length, PcmLayout* out);

// Copies the format into codec parameters of a decoder.
void fill_codec_parameters(const StreamFormat& f, AVCodecContext* ctx);

}  // namespace qbx::dshow::av
