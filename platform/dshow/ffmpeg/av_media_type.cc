/*
 * Translates between libav*'s stream parameters and DirectShow media types in both directions.
 * media_type_of_stream builds the VIDEOINFOHEADER or WAVEFORMATEX type a demuxer's output pin
 * offers, with the codec's extradata placed after the header. stream_format_of_type reads a
 * connected type back into a StreamFormat, which fill_codec_parameters then copies into a
 * decoder's AVCodecContext. Uncompressed sound is recognised by its sample layout through
 * pcm_layout_of and pcm_codec, the one mapping from float-ness and container bits to a libav* PCM
 * codec that both directions share. Types without a known tag, a usable size or a decoder are
 * refused with false.
 */
#include "platform/dshow/ffmpeg/av_media_type.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qbx::dshow::av {
namespace {

// Both directions refuse extradata above this, so a format block is at most a header plus 64 KiB.
constexpr int kMaxExtradata = 1 << 16;  // bounds a type's format block

// Plain PCM and float are not "compressed"; the decoders still take them (a PCM AVI).
AVCodecID codec_of_tag(bool video, uint32_t tag) {
  // av_codec_get_id takes a null-terminated list of tables; here the list holds only the RIFF
  // video or audio table.
  const AVCodecTag* tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tables, tag);
}

// The wave header without its trailing cbSize word, the least a plain PCM format carries.
constexpr size_t kWaveFormatMin = sizeof(WAVEFORMATEX) - 2;  // WAVEFORMAT with its bits, no cbSize

// Float exists only at 32 and 64 bits; 8-bit integers are unsigned and wider ones signed
// little-endian, as in wave files. Any other size gives AV_CODEC_ID_NONE.
AVCodecID pcm_codec(bool is_float, int bits) {
  if (is_float) return bits == 32 ? AV_CODEC_ID_PCM_F32LE : bits == 64 ? AV_CODEC_ID_PCM_F64LE : AV_CODEC_ID_NONE;
  switch (bits) {
    case 8: return AV_CODEC_ID_PCM_U8;
    case 16: return AV_CODEC_ID_PCM_S16LE;
    case 24: return AV_CODEC_ID_PCM_S24LE;
    case 32: return AV_CODEC_ID_PCM_S32LE;
    default: return AV_CODEC_ID_NONE;
  }
}

bool is_wave_pcm(AVCodecID codec) {
  return codec == AV_CODEC_ID_PCM_U8 || codec == AV_CODEC_ID_PCM_S16LE || codec == AV_CODEC_ID_PCM_S24LE ||
         codec == AV_CODEC_ID_PCM_S32LE || codec == AV_CODEC_ID_PCM_F32LE || codec == AV_CODEC_ID_PCM_F64LE;
}

// Uncompressed sound as a plain wave format of its samples' containers: a file's
// WAVE_FORMAT_EXTENSIBLE gives its valid bits, which may be fewer (24 in 32), while its
// blocks hold the containers. False when the blocks fit no layout we read.
bool plain_pcm(const AVCodecParameters* par, WAVEFORMATEX* wfx) {
  // Precondition: channels is above zero, which the caller checks before this runs, since it
  // divides block_align.
  const bool is_float = par->codec_id == AV_CODEC_ID_PCM_F32LE || par->codec_id == AV_CODEC_ID_PCM_F64LE;
  const int channels = par->ch_layout.nb_channels;
  int bits = av_get_bits_per_sample(par->codec_id);
  // Container bits come from the block size when that names a known layout: stereo with 24 valid
  // bits in 32-bit containers has block_align 8, and 8 / 2 * 8 is 32, so PCM_S32LE is written;
  // otherwise the codec's own bits stand.
  if (par->block_align > 0 && par->block_align % channels == 0 &&
      pcm_codec(is_float, par->block_align / channels * 8) != AV_CODEC_ID_NONE)
    bits = par->block_align / channels * 8;
  if (pcm_codec(is_float, bits) == AV_CODEC_ID_NONE || channels * bits / 8 > 0xFFFF) return false;
  wfx->wFormatTag = is_float ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM;
  wfx->wBitsPerSample = WORD(bits);
  wfx->nBlockAlign = WORD(channels * bits / 8);
  // nSamplesPerSec was already set by the caller: 48000 Hz with 8-byte blocks gives 384000.
  wfx->nAvgBytesPerSec = DWORD(std::min<int64_t>(int64_t(wfx->nSamplesPerSec) * wfx->nBlockAlign, 0xFFFFFFFF));
  return true;
}

}  // namespace

// Three answers: kNotPcm for a format that is not uncompressed sound, kRefused for one that is but
// whose layout cannot be read, and kPcm with *out filled.
Pcm pcm_layout_of(const BYTE* format, size_t length, PcmLayout* out) {
  if (!format || length < kWaveFormatMin) return Pcm::kNotPcm;
  WAVEFORMATEX wfx{};
  std::memcpy(&wfx, format, std::min(length, sizeof wfx));
  if (length < sizeof wfx) wfx.cbSize = 0;
  bool is_float = wfx.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
  int bits = wfx.wBitsPerSample;
  if (wfx.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    // An extensible format too short for its extension is refused rather than read as a plain one.
    if (length < sizeof(WAVEFORMATEXTENSIBLE) || wfx.cbSize < kWaveExtensibleExtra) return Pcm::kRefused;
    WAVEFORMATEXTENSIBLE ext{};
    std::memcpy(&ext, format, sizeof ext);
    if (ext.SubFormat != MEDIASUBTYPE_PCM && ext.SubFormat != MEDIASUBTYPE_IEEE_FLOAT) return Pcm::kNotPcm;
    is_float = ext.SubFormat == MEDIASUBTYPE_IEEE_FLOAT;
    // Valid bits sit at the top of their container: read whole, the container's samples
    // are the sound (none given: all of them).
    const int valid = ext.wValidBitsPerSample ? ext.wValidBitsPerSample : bits;
    // 20 valid bits in a 24-bit container are read as 24-bit PCM; more valid bits than the
    // container holds, or a float with fewer, are refused.
    if (valid > bits || (is_float && valid != bits)) return Pcm::kRefused;
  } else if (wfx.wFormatTag != WAVE_FORMAT_PCM && !is_float) {
    return Pcm::kNotPcm;
  }
  const AVCodecID codec = pcm_codec(is_float, bits);
  // The block must be exactly the channels' containers: two channels of 16 bits need nBlockAlign
  // 4.
  if (codec == AV_CODEC_ID_NONE || wfx.nChannels == 0 || wfx.nBlockAlign != wfx.nChannels * bits / 8)
    return Pcm::kRefused;
  *out = {codec, bits / 8, is_float};
  return Pcm::kPcm;
}

// The PCM subtype with Data1 replaced, which gives the subtype GUID of any four-character code or
// wave format tag.
GUID fourcc_guid(uint32_t fourcc) {
  GUID g = MEDIASUBTYPE_PCM;
  g.Data1 = fourcc;
  return g;
}

bool media_type_of_stream(const AVCodecParameters* par, AVRational frame_rate, CMediaType* mt) {
  if (par->extradata_size < 0 || par->extradata_size > kMaxExtradata) return false;
  const int extra = par->extradata_size;
  mt->InitMediaType();
  mt->ResetFormatBuffer();
  if (par->codec_type == AVMEDIA_TYPE_VIDEO) {
    uint32_t tag = par->codec_tag;
    // A stream without a container tag takes the RIFF tag of its codec; none there means no
    // VIDEOINFOHEADER can name it.
    if (!tag) {
      const AVCodecTag* tables[] = {avformat_get_riff_video_tags(), nullptr};
      tag = av_codec_get_tag(tables, par->codec_id);
    }
    if (!tag || par->width <= 0 || par->height <= 0) return false;
    BYTE* p = mt->AllocFormatBuffer(ULONG(sizeof(VIDEOINFOHEADER) + extra));
    if (!p) return false;
    std::memset(p, 0, sizeof(VIDEOINFOHEADER));
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(p);
    vih->rcSource = {0, 0, par->width, par->height};
    vih->rcTarget = vih->rcSource;
    vih->dwBitRate = DWORD(std::min<int64_t>(par->bit_rate, 0xFFFFFFFF));
    // 100 ns per frame, rounded: at 30000/1001 frames per second this is 10000000 * 1001 / 30000,
    // so 333667.
    if (frame_rate.num > 0 && frame_rate.den > 0)
      vih->AvgTimePerFrame = av_rescale(10000000, frame_rate.den, frame_rate.num);
    // biSize counts the extradata placed right after the header, which is where
    // stream_format_of_type looks for it.
    vih->bmiHeader.biSize = DWORD(sizeof(BITMAPINFOHEADER) + extra);
    vih->bmiHeader.biWidth = par->width;
    vih->bmiHeader.biHeight = par->height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = WORD(par->bits_per_coded_sample ? par->bits_per_coded_sample : 24);
    vih->bmiHeader.biCompression = tag;
    // Sized as 24-bit RGB, whatever biBitCount says.
    vih->bmiHeader.biSizeImage = DWORD(par->width) * DWORD(par->height) * 3;
    if (extra) std::memcpy(p + sizeof(VIDEOINFOHEADER), par->extradata, size_t(extra));
    mt->SetType(&MEDIATYPE_Video);
    GUID sub = fourcc_guid(tag);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_VideoInfo);
    mt->SetTemporalCompression(TRUE);
    mt->SetVariableSize();
    return true;
  }
  if (par->codec_type == AVMEDIA_TYPE_AUDIO) {
    uint32_t tag = par->codec_tag;
    // A wave format tag is a WORD, so a larger container code is replaced by the codec's RIFF tag.
    if (!tag || tag > 0xFFFF) {
      // A container's own four-character code (MP4's "mp4a") is no format tag.
      const AVCodecTag* tables[] = {avformat_get_riff_audio_tags(), nullptr};
      tag = av_codec_get_tag(tables, par->codec_id);
    }
    const int channels = par->ch_layout.nb_channels;
    if (!tag || tag > 0xFFFF || par->sample_rate <= 0 || channels <= 0 || channels > 0xFFFF) return false;
    BYTE* p = mt->AllocFormatBuffer(ULONG(sizeof(WAVEFORMATEX) + extra));
    if (!p) return false;
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WORD(tag);
    wfx.nChannels = WORD(channels);
    wfx.nSamplesPerSec = DWORD(par->sample_rate);
    wfx.nAvgBytesPerSec = DWORD(std::min<int64_t>(par->bit_rate / 8, 0xFFFFFFFF));
    wfx.nBlockAlign = WORD(std::clamp(par->block_align, 0, 0xFFFF));
    wfx.wBitsPerSample = WORD(std::clamp(par->bits_per_coded_sample, 0, 0xFFFF));
    wfx.cbSize = WORD(extra);
    // PCM codecs have their block, bits and byte rate rewritten by plain_pcm; a layout it cannot
    // express refuses the stream.
    if (is_wave_pcm(par->codec_id) && !plain_pcm(par, &wfx)) return false;
    // The header is built on the stack and copied in only after plain_pcm, so the format block
    // holds the final fields.
    std::memcpy(p, &wfx, sizeof wfx);
    if (extra) std::memcpy(p + sizeof(WAVEFORMATEX), par->extradata, size_t(extra));
    mt->SetType(&MEDIATYPE_Audio);
    GUID sub = fourcc_guid(wfx.wFormatTag);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetVariableSize();
    return true;
  }
  return false;
}

// *out is written only when the whole type is accepted and a decoder exists.
bool stream_format_of_type(const AM_MEDIA_TYPE& mt, StreamFormat* out) {
  StreamFormat f;
  if (!mt.pbFormat) return false;
  if (mt.majortype == MEDIATYPE_Video) {
    const BITMAPINFOHEADER* bi = nullptr;
    size_t header = 0;
    if (mt.formattype == FORMAT_VideoInfo && mt.cbFormat >= sizeof(VIDEOINFOHEADER)) {
      auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.pbFormat);
      bi = &vih->bmiHeader;
      header = sizeof(VIDEOINFOHEADER);
      f.time_per_frame = vih->AvgTimePerFrame;
    } else if (mt.formattype == FORMAT_VideoInfo2 && mt.cbFormat >= sizeof(VIDEOINFOHEADER2)) {
      auto* vih = reinterpret_cast<const VIDEOINFOHEADER2*>(mt.pbFormat);
      bi = &vih->bmiHeader;
      header = sizeof(VIDEOINFOHEADER2);
      f.time_per_frame = vih->AvgTimePerFrame;
    } else {
      return false;
    }
    f.video = true;
    f.tag = bi->biCompression;
    // An uncompressed video type has nothing to decode.
    if (f.tag == BI_RGB || f.tag == BI_BITFIELDS) return false;  // already raw
    f.codec = codec_of_tag(true, f.tag);
    f.width = bi->biWidth;
    // A negative height marks a top-down bitmap; the size used is its magnitude.
    f.height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
    if (f.width <= 0 || f.height <= 0 || f.width > 16384 || f.height > 16384) return false;
    // Extradata is what follows the header, no more than biSize says beyond BITMAPINFOHEADER: with
    // 20 bytes after the header and biSize 10 over, 10 bytes are kept; a biSize with nothing over
    // keeps none.
    size_t extra = mt.cbFormat - header;
    if (bi->biSize > sizeof(BITMAPINFOHEADER)) extra = std::min<size_t>(extra, bi->biSize - sizeof(BITMAPINFOHEADER));
    else extra = 0;
    if (extra > size_t(kMaxExtradata)) return false;
    f.extradata.assign(mt.pbFormat + header, mt.pbFormat + header + extra);
  } else if (mt.majortype == MEDIATYPE_Audio) {
    if (mt.formattype != FORMAT_WaveFormatEx || mt.cbFormat < sizeof(WAVEFORMATEX) - 2) return false;
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, std::min<size_t>(mt.cbFormat, sizeof wfx));
    if (mt.cbFormat < sizeof wfx) wfx.cbSize = 0;
    f.tag = wfx.wFormatTag;
    // Uncompressed sound by its layout, never by the tag alone.
    PcmLayout pcm;
    // A format tagged as PCM whose layout is broken is refused, not handed to a decoder by its
    // tag.
    switch (pcm_layout_of(mt.pbFormat, mt.cbFormat, &pcm)) {
      case Pcm::kPcm: f.codec = pcm.codec; break;
      case Pcm::kRefused: return false;
      case Pcm::kNotPcm: f.codec = codec_of_tag(false, f.tag); break;
    }
    f.sample_rate = int(wfx.nSamplesPerSec);
    f.channels = wfx.nChannels;
    f.bits = wfx.wBitsPerSample;
    f.block_align = wfx.nBlockAlign;
    f.bit_rate = int64_t(wfx.nAvgBytesPerSec) * 8;
    if (f.sample_rate <= 0 || f.sample_rate > 768000 || f.channels <= 0 || f.channels > 64) return false;
    // No more than cbSize says, and no more than the block holds past WAVEFORMATEX.
    size_t extra = std::min<size_t>(wfx.cbSize, mt.cbFormat >= sizeof wfx ? mt.cbFormat - sizeof wfx : 0);
    f.extradata.assign(mt.pbFormat + sizeof wfx, mt.pbFormat + sizeof wfx + extra);
  } else {
    return false;
  }
  // A tag libav* maps to no codec, or a codec this build cannot decode, refuses the type.
  if (f.codec == AV_CODEC_ID_NONE || !avcodec_find_decoder(f.codec)) return false;
  *out = std::move(f);
  return true;
}

// Only the fields the type carries are set; the context's other fields are left as they are.
void fill_codec_parameters(const StreamFormat& f, AVCodecContext* ctx) {
  ctx->codec_tag = f.tag;
  if (f.video) {
    ctx->width = f.width;
    ctx->height = f.height;
  } else {
    ctx->sample_rate = f.sample_rate;
    // Only a channel count travels in the type, so libav*'s default layout for that count is used.
    av_channel_layout_default(&ctx->ch_layout, f.channels);
    ctx->block_align = f.block_align;
    ctx->bits_per_coded_sample = f.bits;
    ctx->bit_rate = f.bit_rate;
  }
  if (!f.extradata.empty()) {
    // libavcodec requires AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes past extradata, which
    // av_mallocz provides; if the allocation fails the context simply has no extradata.
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(f.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      std::memcpy(ctx->extradata, f.extradata.data(), f.extradata.size());
      ctx->extradata_size = int(f.extradata.size());
    }
  }
}

}  // namespace qbx::dshow::av
