#include "platform/dshow/ffmpeg/av_media_type.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
}

namespace qbx::dshow::av {
namespace {

constexpr int kMaxExtradata = 1 << 16;  // bounds a type's format block

// Plain PCM and float are not "compressed"; the decoders still take them (a PCM AVI).
AVCodecID codec_of_tag(bool video, uint32_t tag) {
  const AVCodecTag* tables[] = {video ? avformat_get_riff_video_tags() : avformat_get_riff_audio_tags(), nullptr};
  return av_codec_get_id(tables, tag);
}

}  // namespace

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
    if (frame_rate.num > 0 && frame_rate.den > 0)
      vih->AvgTimePerFrame = av_rescale(10000000, frame_rate.den, frame_rate.num);
    vih->bmiHeader.biSize = DWORD(sizeof(BITMAPINFOHEADER) + extra);
    vih->bmiHeader.biWidth = par->width;
    vih->bmiHeader.biHeight = par->height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biBitCount = WORD(par->bits_per_coded_sample ? par->bits_per_coded_sample : 24);
    vih->bmiHeader.biCompression = tag;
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
    std::memcpy(p, &wfx, sizeof wfx);
    if (extra) std::memcpy(p + sizeof(WAVEFORMATEX), par->extradata, size_t(extra));
    mt->SetType(&MEDIATYPE_Audio);
    GUID sub = fourcc_guid(tag);
    mt->SetSubtype(&sub);
    mt->SetFormatType(&FORMAT_WaveFormatEx);
    mt->SetVariableSize();
    return true;
  }
  return false;
}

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
    if (f.tag == BI_RGB || f.tag == BI_BITFIELDS) return false;  // already raw
    f.codec = codec_of_tag(true, f.tag);
    f.width = bi->biWidth;
    f.height = bi->biHeight < 0 ? -bi->biHeight : bi->biHeight;
    if (f.width <= 0 || f.height <= 0 || f.width > 16384 || f.height > 16384) return false;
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
    f.codec = codec_of_tag(false, f.tag);
    // Tag 1 with 8 or 16 bits is PCM as the table says; other depths pick their codec.
    if (f.tag == WAVE_FORMAT_PCM) {
      if (wfx.wBitsPerSample == 8) f.codec = AV_CODEC_ID_PCM_U8;
      else if (wfx.wBitsPerSample == 24) f.codec = AV_CODEC_ID_PCM_S24LE;
      else if (wfx.wBitsPerSample == 32) f.codec = AV_CODEC_ID_PCM_S32LE;
    }
    f.sample_rate = int(wfx.nSamplesPerSec);
    f.channels = wfx.nChannels;
    f.bits = wfx.wBitsPerSample;
    f.block_align = wfx.nBlockAlign;
    f.bit_rate = int64_t(wfx.nAvgBytesPerSec) * 8;
    if (f.sample_rate <= 0 || f.sample_rate > 768000 || f.channels <= 0 || f.channels > 64) return false;
    size_t extra = std::min<size_t>(wfx.cbSize, mt.cbFormat >= sizeof wfx ? mt.cbFormat - sizeof wfx : 0);
    f.extradata.assign(mt.pbFormat + sizeof wfx, mt.pbFormat + sizeof wfx + extra);
  } else {
    return false;
  }
  if (f.codec == AV_CODEC_ID_NONE || !avcodec_find_decoder(f.codec)) return false;
  *out = std::move(f);
  return true;
}

void fill_codec_parameters(const StreamFormat& f, AVCodecContext* ctx) {
  ctx->codec_tag = f.tag;
  if (f.video) {
    ctx->width = f.width;
    ctx->height = f.height;
  } else {
    ctx->sample_rate = f.sample_rate;
    av_channel_layout_default(&ctx->ch_layout, f.channels);
    ctx->block_align = f.block_align;
    ctx->bits_per_coded_sample = f.bits;
    ctx->bit_rate = f.bit_rate;
  }
  if (!f.extradata.empty()) {
    ctx->extradata = static_cast<uint8_t*>(av_mallocz(f.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (ctx->extradata) {
      std::memcpy(ctx->extradata, f.extradata.data(), f.extradata.size());
      ctx->extradata_size = int(f.extradata.size());
    }
  }
}

}  // namespace qbx::dshow::av
