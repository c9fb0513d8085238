// Uncompressed sound by its layout: every tag and depth a wave format names maps to the
// codec that reads it at its length, on the decoders' side and from a demuxed stream;
// what is none of them is refused.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/dshow/ffmpeg/av_media_type.h"

namespace qbx::dshow::av {
namespace {

// A wave format to build, in the order its cases list it: tag and depth first, then channels,
// block size, valid bits and subformat, each defaulted for the plain two-channel PCM case.
struct Wave {
  WORD tag;
  WORD bits;
  WORD channels = 2;
  WORD block = 0;  // 0: channels x bits / 8
  WORD valid = 0;  // of WAVE_FORMAT_EXTENSIBLE: 0, its bits
  // Only an extensible format carries this subformat; a plain format block is cut before it and
  // never shows it.
  GUID sub = MEDIASUBTYPE_PCM;
};

// Builds an audio media type whose subtype comes from the tag through fourcc_guid, at 44100 Hz, so
// the average byte rate is 44100 times the block size.
CMediaType wave_type(const Wave& w) {
  CMediaType mt(&MEDIATYPE_Audio);
  const GUID sub = fourcc_guid(w.tag);
  mt.SetSubtype(&sub);
  mt.SetFormatType(&FORMAT_WaveFormatEx);
  // A zero block is derived from the layout: two channels of 24 bits give 2 x 24 / 8 = 6 bytes; a
  // nonzero block is kept as given, so a case can name one that disagrees with the depth.
  const WORD block = w.block ? w.block : WORD(w.channels * w.bits / 8);
  // Valid bits default to the container depth, and the channel mask is 3 for every case, mono and
  // six channels included.
  WAVEFORMATEXTENSIBLE ext{{w.tag, w.channels, 44100, 44100u * block, block, w.bits, 0},
                           w.valid ? w.valid : w.bits, 3, w.sub};
  const bool extensible = w.tag == WAVE_FORMAT_EXTENSIBLE;
  // Plain formats keep cbSize 0 and are attached as the bare WAVEFORMATEX, so their extensible
  // fields are never read.
  if (extensible) ext.Format.cbSize = kWaveExtensibleExtra;
  mt.SetFormat(reinterpret_cast<BYTE*>(&ext), extensible ? sizeof ext : sizeof ext.Format);
  return mt;
}

TEST(AvMediaType, PcmIsReadByItsTagDepthAndSubFormat) {
  const struct {
    const char* name;
    Wave wave;
    AVCodecID codec;  // AV_CODEC_ID_NONE: refused
  } cases[] = {
      {"8-bit", {WAVE_FORMAT_PCM, 8}, AV_CODEC_ID_PCM_U8},
      {"16-bit", {WAVE_FORMAT_PCM, 16}, AV_CODEC_ID_PCM_S16LE},
      {"24-bit", {WAVE_FORMAT_PCM, 24}, AV_CODEC_ID_PCM_S24LE},
      {"32-bit", {WAVE_FORMAT_PCM, 32}, AV_CODEC_ID_PCM_S32LE},
      {"32-bit float", {WAVE_FORMAT_IEEE_FLOAT, 32}, AV_CODEC_ID_PCM_F32LE},
      {"64-bit float", {WAVE_FORMAT_IEEE_FLOAT, 64}, AV_CODEC_ID_PCM_F64LE},
      {"extensible 24 of 24", {WAVE_FORMAT_EXTENSIBLE, 24}, AV_CODEC_ID_PCM_S24LE},
      {"extensible 20 of 24", {WAVE_FORMAT_EXTENSIBLE, 24, 2, 0, 20}, AV_CODEC_ID_PCM_S24LE},
      {"extensible 24 of 32", {WAVE_FORMAT_EXTENSIBLE, 32, 6, 0, 24}, AV_CODEC_ID_PCM_S32LE},
      {"extensible 16, mono", {WAVE_FORMAT_EXTENSIBLE, 16, 1}, AV_CODEC_ID_PCM_S16LE},
      {"extensible float 64", {WAVE_FORMAT_EXTENSIBLE, 64, 2, 0, 0, MEDIASUBTYPE_IEEE_FLOAT}, AV_CODEC_ID_PCM_F64LE},
      {"12-bit", {WAVE_FORMAT_PCM, 12, 2, 4}, AV_CODEC_ID_NONE},
      {"16-bit float", {WAVE_FORMAT_IEEE_FLOAT, 16}, AV_CODEC_ID_NONE},
      {"48-bit float", {WAVE_FORMAT_IEEE_FLOAT, 48}, AV_CODEC_ID_NONE},
      {"blocks of another depth", {WAVE_FORMAT_PCM, 16, 2, 6}, AV_CODEC_ID_NONE},
      {"extensible, more valid bits than held", {WAVE_FORMAT_EXTENSIBLE, 16, 2, 0, 24}, AV_CODEC_ID_NONE},
      {"extensible float of fewer valid bits", {WAVE_FORMAT_EXTENSIBLE, 32, 2, 0, 24, MEDIASUBTYPE_IEEE_FLOAT},
       AV_CODEC_ID_NONE},
  };
  // Each case goes through both pcm_layout_of and stream_format_of_type; a refused case must be
  // refused by both, and the rest must agree on the codec.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CMediaType mt = wave_type(c.wave);
    PcmLayout layout;
    const Pcm kind = pcm_layout_of(mt.pbFormat, mt.cbFormat, &layout);
    StreamFormat f;
    const bool decodes = stream_format_of_type(mt, &f);
    if (c.codec == AV_CODEC_ID_NONE) {
      EXPECT_EQ(kind, Pcm::kRefused);
      EXPECT_FALSE(decodes);
      continue;
    }
    ASSERT_EQ(kind, Pcm::kPcm);
    EXPECT_EQ(layout.codec, c.codec);
    // The sample size times the channels must equal the block: "extensible 24 of 32" over six
    // channels gives 4 x 6 = 24, which is 6 x 32 / 8; "blocks of another depth" declares 6 for
    // 16-bit stereo, whose 2 bytes x 2 = 4, and is refused.
    EXPECT_EQ(layout.bytes * c.wave.channels, mt.cbFormat ? reinterpret_cast<const WAVEFORMATEX*>(mt.pbFormat)->nBlockAlign : 0);
    ASSERT_TRUE(decodes);
    EXPECT_EQ(f.codec, c.codec);
  }
  // A cut format block, and the compressed formats, are no PCM.
  const CMediaType extensible = wave_type({WAVE_FORMAT_EXTENSIBLE, 16});
  PcmLayout layout;
  // An extensible tag with only the WAVEFORMATEX part present is refused, while 10 bytes, too few
  // for even that, is not PCM at all.
  EXPECT_EQ(pcm_layout_of(extensible.pbFormat, sizeof(WAVEFORMATEX), &layout), Pcm::kRefused);
  EXPECT_EQ(pcm_layout_of(extensible.pbFormat, 10, &layout), Pcm::kNotPcm);
  EXPECT_EQ(pcm_layout_of(wave_type({WAVE_FORMAT_MPEGLAYER3, 0}).pbFormat, sizeof(WAVEFORMATEX), &layout), Pcm::kNotPcm);
  // An extensible block whose subformat is neither PCM nor float is passed over as not PCM rather
  // than refused.
  EXPECT_EQ(pcm_layout_of(wave_type({WAVE_FORMAT_EXTENSIBLE, 16, 2, 0, 0, fourcc_guid(0x55)}).pbFormat,
                          sizeof(WAVEFORMATEXTENSIBLE), &layout),
            Pcm::kNotPcm);
}

// A demuxed stream's PCM goes out as a plain wave format of its containers, whatever depth
// a file's WAVE_FORMAT_EXTENSIBLE called valid.
TEST(AvMediaType, ADemuxedPcmStreamIsOfferedByItsContainers) {
  // Per case, bits_per_coded_sample and block_align as the demuxer sets them, then the tag and
  // container depth the offered format must carry.
  const struct {
    AVCodecID codec;
    int valid_bits, block_align;
    WORD tag, bits;
  } cases[] = {
      {AV_CODEC_ID_PCM_S16LE, 16, 4, WAVE_FORMAT_PCM, 16},
      {AV_CODEC_ID_PCM_S24LE, 24, 6, WAVE_FORMAT_PCM, 24},
      {AV_CODEC_ID_PCM_S24LE, 24, 8, WAVE_FORMAT_PCM, 32},  // 24 valid bits of 32
      {AV_CODEC_ID_PCM_F64LE, 64, 16, WAVE_FORMAT_IEEE_FLOAT, 64},
      {AV_CODEC_ID_PCM_F32LE, 32, 8, WAVE_FORMAT_IEEE_FLOAT, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(avcodec_get_name(c.codec) + std::string(" in blocks of ") + std::to_string(c.block_align));
    AVCodecParameters* par = avcodec_parameters_alloc();
    par->codec_type = AVMEDIA_TYPE_AUDIO;
    par->codec_id = c.codec;
    par->codec_tag = c.tag;
    par->sample_rate = 48000;
    // Stereo, so the container depth is block / 2 bytes: a block of 8 with 24 valid bits means
    // 4-byte containers and a wBitsPerSample of 32.
    av_channel_layout_default(&par->ch_layout, 2);
    par->bits_per_coded_sample = c.valid_bits;
    par->block_align = c.block_align;
    CMediaType mt;
    ASSERT_TRUE(media_type_of_stream(par, {0, 1}, &mt));
    // The checks below read only mt.
    avcodec_parameters_free(&par);
    WAVEFORMATEX wfx{};
    std::memcpy(&wfx, mt.pbFormat, sizeof wfx);
    EXPECT_EQ(wfx.wFormatTag, c.tag);
    EXPECT_EQ(wfx.wBitsPerSample, c.bits);
    EXPECT_EQ(wfx.nBlockAlign, c.block_align);
    // 48000 samples a second times the block, e.g. 48000 x 6 = 288000 for 24-bit stereo.
    EXPECT_EQ(wfx.nAvgBytesPerSec, 48000u * c.block_align);
    EXPECT_EQ(*mt.Subtype(), c.tag == WAVE_FORMAT_PCM ? MEDIASUBTYPE_PCM : MEDIASUBTYPE_IEEE_FLOAT);
  }
}

}  // namespace
}  // namespace qbx::dshow::av
