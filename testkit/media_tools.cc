#include "testkit/media_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

namespace qbx::testkit {

bool run_ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-hide_banner", "-loglevel", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run(argv).code == 0;
}

bool make_mpeg2_clip(const std::string& path, int seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", std::to_string(seconds), "-c:v",
                     "mpeg2video", "-an", "-f", "vob", path});
}

bool make_uneven_avi(const std::string& path, int picture_seconds, int sound_seconds) {
  return run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=" + std::to_string(picture_seconds),
                     "-f", "lavfi", "-i", "sine=sample_rate=44100:duration=" + std::to_string(sound_seconds), "-c:v",
                     "mpeg4", "-vtag", "DIVX", "-c:a", "libmp3lame", "-ac", "1", "-b:a", "64k", path});
}

namespace {
constexpr int kCountBits = 12;
// Decoded pictures are scaled to this size; the middle row is read.
constexpr int kCountWidth = 384, kCountHeight = 16;
// The synchronisation's grace: its first frames go out unchecked.
constexpr int kUncheckedFrames = 30;
constexpr unsigned char kBarLevel = 40, kWhiteLevel = 160;  // black bars, grey, white

// Twelve columns across a grey band in the middle third show each picture's number; the
// rest is a test picture under still noise, so that a picture costs what a film's does
// while the clip stays small.
std::string counting_filters(int width = 384, int height = 288) {
  const int column = width / kCountBits;
  std::string filters = "noise=alls=60:allf=u,drawbox=x=0:y=" + std::to_string(height / 3) + ":w=" + std::to_string(width) +
                        ":h=" + std::to_string(height / 3) + ":color=0x505050:t=fill";
  for (int bit = 0; bit < kCountBits; ++bit) {
    filters += ",drawbox=x=" + std::to_string(bit * column) + ":y=" + std::to_string(height / 3) +
               ":w=" + std::to_string(column) + ":h=" + std::to_string(height / 3) +
               ":color=white:t=fill:enable='bitand(n\\," + std::to_string(1 << bit) + ")'";
  }
  return filters;
}

}  // namespace

bool make_counting_clip(const std::string& path, int seconds, const std::vector<std::string>& codec_args) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=384x288:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-vf",
                                   counting_filters()};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(path);
  return run_ffmpeg(args);
}

namespace {

// RIFF fields are little-endian 32-bit words.
std::uint32_t le32(const std::string& bytes, size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + size_t(i)]);
  return v;
}
void put_le32(std::string& bytes, size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + size_t(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Where the top-level chunk of that id starts in an AVI; npos when it has none.
size_t find_chunk(const std::string& avi, const std::string& id) {
  constexpr size_t kHeader = 8, kFirst = 12;  // "RIFF" size "AVI "
  for (size_t at = kFirst; at + kHeader <= avi.size();) {
    if (avi.compare(at, 4, id) == 0) return at;
    const size_t size = le32(avi, at + 4);
    if (size > avi.size() - at - kHeader) break;
    at += kHeader + size + (size & 1);
  }
  return std::string::npos;
}

// Damages the index of an AVI that ffmpeg wrote (one RIFF, idx1 last).
bool damage_index(std::string& avi, Layout::Index damage) {
  constexpr size_t kRiffSize = 4, kEntry = 16;
  constexpr std::uint32_t kHasIndex = 0x10, kMustUseIndex = 0x20;
  if (avi.size() < 12 || avi.compare(0, 4, "RIFF") != 0) return false;
  if (damage == Layout::Index::kCutAt60) {
    avi.resize(avi.size() * 6 / 10);  // sizes in the headers still promise the rest
    return true;
  }
  const size_t idx1 = find_chunk(avi, "idx1");
  if (idx1 == std::string::npos || idx1 + 8 > avi.size()) return false;
  if (damage == Layout::Index::kNone) {
    avi.resize(idx1);
    // avih follows "LIST" size "hdrl"; its flags are its fourth word.
    const size_t hdrl = find_chunk(avi, "LIST");
    if (hdrl == std::string::npos || avi.compare(hdrl + 8, 8, "hdrlavih") != 0 || hdrl + 36 > avi.size()) return false;
    const size_t flags = hdrl + 20 + 12;
    put_le32(avi, flags, le32(avi, flags) & ~(kHasIndex | kMustUseIndex));
  } else if (damage == Layout::Index::kHalfOfVideo) {
    const size_t first = idx1 + 8, end = std::min(avi.size(), first + le32(avi, idx1 + 4));
    auto is_picture = [&](size_t e) { return avi.compare(e, 2, "00") == 0; };  // the pictures are stream 0
    size_t pictures = 0;
    for (size_t e = first; e + kEntry <= end; e += kEntry) pictures += is_picture(e);
    std::string kept;
    size_t seen = 0;
    for (size_t e = first; e + kEntry <= end; e += kEntry)
      if (!is_picture(e) || ++seen <= pictures / 2) kept += avi.substr(e, kEntry);
    avi.resize(first);
    avi += kept;
    put_le32(avi, idx1 + 4, static_cast<std::uint32_t>(kept.size()));
  }
  put_le32(avi, kRiffSize, static_cast<std::uint32_t>(avi.size() - 8));
  return true;
}

// Moves the sound of an AVI that ffmpeg wrote on by its stream header's start (dwStart, in
// the stream's units of dwScale / dwRate seconds).
bool start_sound_late(std::string& avi, double seconds) {
  constexpr size_t kData = 8, kScale = 20, kRate = 24, kStart = 28;
  for (size_t at = avi.find("strh"); at != std::string::npos && at + kData + kStart + 4 <= avi.size();
       at = avi.find("strh", at + 4)) {
    if (avi.compare(at + kData, 4, "auds") != 0) continue;
    const std::uint32_t scale = le32(avi, at + kData + kScale), rate = le32(avi, at + kData + kRate);
    if (scale == 0) return false;
    put_le32(avi, at + kData + kStart, static_cast<std::uint32_t>(std::llround(seconds * rate / scale)));
    return true;
  }
  return false;
}

}  // namespace

std::string Layout::file_name(const std::string& name) const {
  if (container != "asf") return name + ".avi";
  return name + (video_codec.empty() ? ".wma" : ".wmv");
}

namespace {

// Where the LIST chunk of that type starts inside [from, to) of an AVI; npos when none.
size_t find_list(const std::string& avi, const std::string& type, size_t from, size_t to) {
  for (size_t at = from; at + 12 <= to;) {
    const size_t size = le32(avi, at + 4);
    if (avi.compare(at, 4, "LIST") == 0 && avi.compare(at + 8, 4, type) == 0) return at;
    if (size > to - at - 8) break;
    at += 8 + size + (size & 1);
  }
  return std::string::npos;
}

// Rewrites ffmpeg's WAVE_FORMAT_EXTENSIBLE header of the sound as a plain one of its tag.
bool plain_wave_header(std::string& avi, bool is_float) {
  constexpr std::uint32_t kExtensible = 0xFFFE;
  const size_t hdrl = find_list(avi, "hdrl", 12, avi.size());
  if (hdrl == std::string::npos) return false;
  for (size_t strl = find_list(avi, "strl", hdrl + 12, hdrl + 8 + le32(avi, hdrl + 4)); strl != std::string::npos;
       strl = find_list(avi, "strl", strl + 8 + le32(avi, strl + 4), hdrl + 8 + le32(avi, hdrl + 4))) {
    // strh first, then strf, whose format starts with its tag; cbSize is at 16.
    const size_t strh = strl + 12, strf = strh + 8 + le32(avi, strh + 4);
    if (avi.compare(strh + 8, 4, "auds") != 0 || avi.compare(strf, 4, "strf") != 0) continue;
    if ((le32(avi, strf + 8) & 0xFFFF) != kExtensible) return false;
    const std::uint32_t tag = is_float ? 3 : 1;
    avi[strf + 8] = char(tag);
    avi[strf + 9] = 0;
    avi[strf + 8 + 16] = avi[strf + 8 + 17] = 0;
    return true;
  }
  return false;
}

// Each 6 s of sound after the pictures of those 6 s, as a writer that gathers its sound does
// (the movi list keeps its size; an index no longer fits and is dropped after).
bool sound_in_bursts(std::string& avi, int picture_rate, int sound_seconds) {
  constexpr double kBurst = 6;
  const size_t movi = find_list(avi, "movi", 12, avi.size());
  if (movi == std::string::npos) return false;
  const size_t first = movi + 12, end = movi + 8 + le32(avi, movi + 4);
  struct Chunk {
    size_t at, size;
    bool sound;
  };
  std::vector<Chunk> chunks;
  size_t sounds = 0;
  for (size_t at = first; at + 8 <= end;) {
    const size_t size = 8 + le32(avi, at + 4);
    const size_t whole = size + (size & 1);
    if (whole > end - at) return false;
    const bool sound = avi.compare(at + 2, 2, "wb") == 0;
    chunks.push_back({at, whole, sound});
    sounds += sound;
    at += whole;
  }
  if (!sounds) return false;
  std::string pictures_part, sound_part, out;
  size_t picture = 0, sound = 0;
  double burst_end = kBurst;
  auto flush = [&] {
    out += pictures_part + sound_part;
    pictures_part.clear();
    sound_part.clear();
  };
  for (const Chunk& c : chunks) {
    const double at = c.sound ? double(sound) * sound_seconds / double(sounds) : double(picture) / picture_rate;
    if (at >= burst_end) {
      flush();
      burst_end += kBurst;
    }
    (c.sound ? sound_part : pictures_part) += avi.substr(c.at, c.size);
    ++(c.sound ? sound : picture);
  }
  flush();
  if (out.size() != end - first) return false;
  avi.replace(first, out.size(), out);
  return true;
}

// The presentation times of the pictures (ASF stream 1) from 10 s on, an hour later, in an
// ASF file that ffmpeg wrote: the packets stay where they were sent, interleaved with the
// sound, as a writer whose picture clock jumped leaves them.
bool leap_asf_pictures(std::string& asf, std::uint32_t by_ms) {
  constexpr size_t kObject = 24, kDataFields = 26, kFileProps = 104;
  constexpr std::uint32_t kFrom = 10000;  // ms
  const auto* b = reinterpret_cast<const unsigned char*>(asf.data());
  auto le16 = [&](size_t at) { return std::uint32_t(b[at] | b[at + 1] << 8); };
  if (asf.size() < 30) return false;
  const size_t header = le32(asf, 16);
  // The File Properties Object: its preroll (ms) is in every time, its packet size fixed.
  std::uint32_t preroll = 0, packet = 0;
  for (size_t at = 30; at + kObject <= header && header <= asf.size();) {
    const size_t size = le32(asf, at + 16);
    if (size < kObject || size > header - at) return false;
    if (b[at] == 0xA1 && b[at + 1] == 0xDC && size >= kFileProps) {
      preroll = le32(asf, at + 80);
      packet = le32(asf, at + 92);
    }
    at += size;
  }
  if (!packet) return false;
  auto field = [&](size_t& at, unsigned type) -> std::uint32_t {
    const size_t n = type == 3 ? 4 : type;
    std::uint32_t v = n == 1 ? b[at] : n == 2 ? le16(at) : n == 4 ? le32(asf, at) : 0;
    at += n;
    return v;
  };
  size_t leapt = 0;
  for (size_t start = header + kObject + kDataFields; start + packet <= asf.size(); start += packet) {
    size_t at = start;
    if (b[at] & 0x80) at += 1 + (b[at] & 0x0F);  // error correction data
    const unsigned length_flags = b[at], property_flags = b[at + 1];
    at += 2;
    field(at, (length_flags >> 5) & 3);
    field(at, (length_flags >> 1) & 3);
    field(at, (length_flags >> 3) & 3);
    at += 6;  // send time, duration
    unsigned payloads = 1, length_type = 0;
    const bool multiple = length_flags & 1;
    if (multiple) {
      payloads = b[at] & 0x3F;
      length_type = b[at] >> 6;
      ++at;
    }
    for (unsigned i = 0; i < payloads && at < start + packet; ++i) {
      const unsigned stream = b[at++] & 0x7F;
      field(at, (property_flags >> 4) & 3);
      field(at, (property_flags >> 2) & 3);
      const std::uint32_t replicated = field(at, property_flags & 3);
      if (replicated < 8 || at + replicated > start + packet) return false;
      const std::uint32_t time = le32(asf, at + 4);
      if (stream == 1 && time >= kFrom + preroll) {
        put_le32(asf, at + 4, time + by_ms);
        ++leapt;
      }
      at += replicated;
      if (!multiple) break;
      at += field(at, length_type);
    }
  }
  return leapt > 0;
}

}  // namespace

bool make_layout(const std::string& path, const Layout& l) {
  std::vector<std::string> args;
  if (!l.video_codec.empty())
    args = {"-f", "lavfi", "-i",
            "testsrc=size=" + std::to_string(l.width) + "x" + std::to_string(l.height) + ":rate=" +
                std::to_string(l.video_rate) + "/" + std::to_string(l.video_rate_den) +
                ":duration=" + std::to_string(l.video_seconds)};
  // ASF stamps the sound where it starts; an AVI says so in its stream header (below).
  if (l.sound_late > 0 && l.container == "asf") args.insert(args.end(), {"-itsoffset", std::to_string(l.sound_late)});
  args.insert(args.end(), {"-f", "lavfi", "-i",
                           "sine=frequency=440:sample_rate=" + std::to_string(l.audio_rate) +
                               ":duration=" + std::to_string(l.audio_seconds)});
  const std::string counting = counting_filters(l.width, l.height);
  // The pictures' times as the writer left them, after they were numbered.
  std::string times;
  if (l.times == Layout::Times::kPictureStill) times = ",select='not(between(t,10,17))'";
  if (!times.empty()) args.insert(args.end(), {"-fps_mode", "passthrough"});
  if (l.times == Layout::Times::kSoundGap) args.insert(args.end(), {"-af", "aselect='not(between(t,5,11))'"});
  if (l.video_codec == "mpeg4") {
    args.insert(args.end(), {"-vf", counting + times, "-c:v", "mpeg4", "-vtag", "DIVX", "-q:v", "4"});
  } else if (l.video_codec == "mjpeg") {
    args.insert(args.end(), {"-vf", counting + ",format=yuvj420p" + times, "-c:v", "mjpeg", "-q:v", "4"});
  } else if (l.video_codec == "wmv2") {
    args.insert(args.end(), {"-vf", counting + times, "-c:v", "wmv2", "-b:v", "2M"});
  } else if (l.video_codec.empty()) {
    args.push_back("-vn");
  } else {
    return false;
  }
  std::string audio = l.audio_codec;
  if (audio == "pcm") {
    const std::map<int, std::string> by_bits = {{8, "pcm_u8"}, {16, "pcm_s16le"}, {24, "pcm_s24le"}, {32, "pcm_s32le"}};
    if (!by_bits.count(l.audio_bits)) return false;
    audio = by_bits.at(l.audio_bits);
  } else if (audio == "float") {
    if (l.audio_bits != 32 && l.audio_bits != 64) return false;
    audio = l.audio_bits == 32 ? "pcm_f32le" : "pcm_f64le";
  }
  args.insert(args.end(), {"-c:a", audio, "-ac", std::to_string(l.audio_channels)});
  // Left alone, ffmpeg moves the pictures of an AVI on by the MP3 encoder's delay, which
  // leaves an empty chunk for the second picture; people's AVIs start both streams at 0.
  if (l.container == "avi") args.insert(args.end(), {"-avoid_negative_ts", "disabled"});
  args.insert(args.end(), {"-f", l.container, path});
  if (!run_ffmpeg(args)) return false;
  const bool plain_wave = (l.audio_codec == "pcm" || l.audio_codec == "float") && l.audio_bits > 16 && !l.extensible;
  const bool bursts = l.times == Layout::Times::kSoundBursts, leap = l.times == Layout::Times::kPictureLeap;
  const bool late_avi = l.sound_late > 0 && l.container == "avi";
  if (l.index == Layout::Index::kWhole && !plain_wave && !bursts && !leap && !l.cut_at && !late_avi) return true;
  if (l.container != "avi" && (l.index != Layout::Index::kWhole || plain_wave || bursts)) return false;
  if (leap && l.container != "asf") return false;
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  in.close();
  if (plain_wave && !plain_wave_header(bytes, l.audio_codec == "float")) return false;
  if (bursts && (l.index != Layout::Index::kNone || !sound_in_bursts(bytes, l.video_rate, l.audio_seconds)))
    return false;
  if (late_avi && !start_sound_late(bytes, l.sound_late)) return false;
  if (l.index != Layout::Index::kWhole && !damage_index(bytes, l.index)) return false;
  if (leap && !leap_asf_pictures(bytes, Layout::kLeapSeconds * 1000)) return false;
  if (l.cut_at) bytes.resize(bytes.size() * size_t(l.cut_at) / 100);  // sizes in the headers still promise the rest
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  return bool(out.flush());
}

std::vector<NamedLayout> own_file_layouts() {
  std::vector<NamedLayout> layouts;
  // Sound at every rate in each codec, beside short pictures; mp3_22050 is a rip's layout.
  for (int rate : {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000}) {
    const std::string r = std::to_string(rate);
    Layout mp3, pcm8, pcm16, wma;
    mp3.audio_rate = pcm8.audio_rate = pcm16.audio_rate = wma.audio_rate = rate;
    pcm8.audio_codec = pcm16.audio_codec = "pcm";
    pcm8.audio_bits = 8;
    pcm8.audio_channels = 1;
    wma.container = "asf";
    wma.video_codec = "wmv2";
    wma.audio_codec = "wmav2";
    const std::string half = rate < 24000 ? "_low" : "_high";
    layouts.insert(layouts.end(), {{"mp3" + half, "mp3_" + r, mp3},
                                   {"pcm8" + half, "pcm8_mono_" + r, pcm8},
                                   {"pcm16" + half, "pcm16_" + r, pcm16},
                                   {"wma" + half, "wma_" + r, wma}});
  }
  // AVIs whose index is missing, cut short or lists half of the pictures.
  const std::pair<const char*, Layout::Index> damaged[] = {{"avi_no_index", Layout::Index::kNone},
                                                           {"avi_cut_at_60", Layout::Index::kCutAt60},
                                                           {"avi_half_index", Layout::Index::kHalfOfVideo}};
  for (const auto& [name, damage] : damaged) {
    Layout l;
    l.video_seconds = l.audio_seconds = 10;
    l.index = damage;
    layouts.push_back({"damaged_avi", name, l});
  }
  // Windows Media whose streams end far apart. Without an index, the shorter one ends only
  // with the data: until then it is quiet, a gap the flow must fill as any other.
  for (auto [picture, sound] : {std::pair{30, 3}, std::pair{2, 60}}) {
    Layout l;
    l.container = "asf";
    l.video_codec = "wmv2";
    l.audio_codec = "wmav2";
    l.video_seconds = picture;
    l.audio_seconds = sound;
    layouts.push_back(
        {"uneven_wmv", "wmv_picture" + std::to_string(picture) + "_sound" + std::to_string(sound), l});
  }
  // Fewer pictures a second than any encoder rate, over 30 s of sound.
  for (int fps : {1, 5, 10, 12, 15}) {
    Layout l;
    l.video_rate = fps;
    l.video_seconds = l.audio_seconds = 30;
    layouts.push_back({"slow_pictures", "fps" + std::to_string(fps), l});
  }
  // A camera's clip: MJPEG with 8 kHz 8-bit mono PCM.
  Layout camera;
  camera.video_codec = "mjpeg";
  camera.video_rate = 15;
  camera.video_seconds = camera.audio_seconds = 10;
  camera.audio_codec = "pcm";
  camera.audio_rate = 8000;
  camera.audio_bits = 8;
  camera.audio_channels = 1;
  layouts.push_back({"camera_and_sound_alone", "camera_mjpeg", camera});
  // Windows Media sound alone.
  Layout wma_only;
  wma_only.container = "asf";
  wma_only.video_codec = "";
  wma_only.audio_codec = "wmav2";
  wma_only.audio_rate = 22050;
  layouts.push_back({"camera_and_sound_alone", "wma_only_22050", wma_only});
  // Pictures larger than a standard-definition box shows, on a processor the size check
  // lets through. (1920x1080 goes the same way; its decoding under the sanitizers on a
  // busy machine falls behind the sound, which is another matter than its size.)
  for (auto [w, h] : {std::pair{854, 480}, std::pair{1280, 720}}) {
    for (int ntsc : {0, 1}) {
      Layout l;
      l.width = w;
      l.height = h;
      l.video_seconds = l.audio_seconds = 3;
      l.mhz = 3000;
      l.ntsc = ntsc;
      layouts.push_back({"big_pictures", "big_" + std::to_string(w) + "x" + std::to_string(h) + (ntsc ? "_ntsc" : "_pal"), l});
    }
  }

  // Streams with gaps and leaping stamps, 30 s each: a gap in the sound, a still picture
  // that no picture repeats, sound written in bursts, pictures stamped an hour on. A gap is
  // kept by the splitter; filling it is the flow's.
  Layout wmv30;
  wmv30.container = "asf";
  wmv30.video_codec = "wmv2";
  wmv30.audio_codec = "wmav2";
  wmv30.video_seconds = wmv30.audio_seconds = 30;
  Layout avi30;
  avi30.video_seconds = avi30.audio_seconds = 30;
  auto timed = [](Layout l, Layout::Times times, Layout::Index index = Layout::Index::kWhole) {
    l.times = times;
    l.index = index;
    return l;
  };
  layouts.push_back({"gaps_and_leaps", "wmv_sound_gap_6s", timed(wmv30, Layout::Times::kSoundGap)});
  layouts.push_back({"gaps_and_leaps", "wmv_picture_still_7s", timed(wmv30, Layout::Times::kPictureStill)});
  layouts.push_back({"gaps_and_leaps", "avi_picture_still_7s", timed(avi30, Layout::Times::kPictureStill)});
  layouts.push_back({"gaps_and_leaps", "avi_sound_bursts_6s",
                     timed(avi30, Layout::Times::kSoundBursts, Layout::Index::kNone)});
  layouts.push_back({"gaps_and_leaps", "wmv_picture_leap_1h", timed(wmv30, Layout::Times::kPictureLeap)});
  // Sound as PCM of more than 16 bits: a plain header of 64-bit float and of 24 bits, and
  // WAVE_FORMAT_EXTENSIBLE as ffmpeg writes it.
  Layout float64, pcm24, extensible24;
  float64.audio_codec = "float";
  float64.audio_bits = 64;
  pcm24.audio_codec = extensible24.audio_codec = "pcm";
  pcm24.audio_bits = extensible24.audio_bits = 24;
  extensible24.extensible = true;
  for (Layout* l : {&float64, &pcm24, &extensible24}) l->video_seconds = l->audio_seconds = 20;
  layouts.insert(layouts.end(), {{"deep_pcm", "float64", float64},
                                 {"deep_pcm", "pcm24", pcm24},
                                 {"deep_pcm", "extensible_pcm24", extensible24}});
  // Files cut short: the header's length is longer than the data.
  Layout wmv_cut = wmv30, avi_cut;
  wmv_cut.video_seconds = wmv_cut.audio_seconds = avi_cut.video_seconds = avi_cut.audio_seconds = 10;
  wmv_cut.cut_at = avi_cut.cut_at = 70;
  layouts.insert(layouts.end(), {{"cut_at_70", "wmv_cut_at_70", wmv_cut}, {"cut_at_70", "avi_cut_at_70", avi_cut}});

  // The commonest picture rates for a minute, in Windows Media and in an AVI: each picture
  // once (as the rate allows) and the sound steady beside them; and sound that starts late.
  // Fifty and sixty a second in groups of their own: they take longest to play.
  const struct {
    const char* name;
    int rate, den;
    const char* group;
  } rates[] = {{"23976", 24000, 1001, ""}, {"25", 25, 1, ""}, {"2997", 30000, 1001, ""},
               {"50", 50, 1, "_fast"}, {"5994", 60000, 1001, "_fast"}};
  for (const bool asf : {true, false}) {
    Layout l;
    if (asf) {
      l.container = "asf";
      l.video_codec = "wmv2";
      l.audio_codec = "wmav2";
    }
    l.steady = true;
    for (const auto& r : rates) {
      l.video_rate = r.rate;
      l.video_rate_den = r.den;
      l.video_seconds = l.audio_seconds = 60;
      layouts.push_back({std::string(asf ? "steady_wmv" : "steady_avi") + r.group, std::string(asf ? "wmv_" : "avi_") + r.name, l});
    }
    l.video_rate = 25;
    l.video_rate_den = 1;
    for (const double late : {0.5, 5.0}) {
      l.video_seconds = 15;
      l.sound_late = late;
      l.audio_seconds = l.video_seconds - int(late);  // to the pictures' end or a little past it
      layouts.push_back({"late_sound", std::string(asf ? "wmv" : "avi") + "_sound_late_" + (late < 1 ? "half" : "5"), l});
    }
  }
  return layouts;
}

std::vector<std::string> own_file_groups() {
  std::vector<std::string> groups;
  for (const NamedLayout& l : own_file_layouts())
    if (std::find(groups.begin(), groups.end(), l.group) == groups.end()) groups.push_back(l.group);
  return groups;
}

std::vector<int> counted_pictures(const std::string& file, const std::string& format) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-v", "error"};
  if (!format.empty()) argv.insert(argv.end(), {"-f", format});
  argv.insert(argv.end(), {"-i", file, "-fps_mode", "passthrough", "-vf",
                           "scale=" + std::to_string(kCountWidth) + ":" + std::to_string(kCountHeight) +
                               ":flags=neighbor,format=gray",
                           "-f", "rawvideo", "-"});
  const std::string raw = capture_output(argv);
  constexpr size_t kPicture = size_t(kCountWidth) * kCountHeight;
  std::vector<int> numbers;
  for (size_t at = 0; at + kPicture <= raw.size(); at += kPicture) {
    const auto* row = reinterpret_cast<const unsigned char*>(raw.data() + at + size_t(kCountHeight / 2) * kCountWidth);
    // The picture may sit between black bars: the columns span what is not black.
    int left = 0, right = kCountWidth - 1;
    while (left < kCountWidth && row[left] < kBarLevel) ++left;
    while (right > left && row[right] < kBarLevel) --right;
    if (right - left < kCountBits * 2) {
      numbers.push_back(-1);
      continue;
    }
    const int span = right - left + 1;
    int n = 0;
    for (int bit = 0; bit < kCountBits; ++bit)
      if (row[left + (2 * bit + 1) * span / (2 * kCountBits)] >= kWhiteLevel) n |= 1 << bit;
    numbers.push_back(n);
  }
  return numbers;
}

std::map<std::string, std::string> probe(const std::string& file, const std::vector<std::string>& extra) {
  std::map<std::string, std::string> out;
  std::vector<std::string> argv = {"ffprobe", "-v", "error", "-of", "flat", "-show_format", "-show_streams"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  argv.push_back(file);
  std::istringstream lines(capture_output(argv));
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    out[line.substr(0, eq)] = value;
  }
  return out;
}

namespace {

std::vector<std::string> csv_fields(const std::string& line) {
  std::vector<std::string> f;
  std::istringstream in(line);
  for (std::string v; std::getline(in, v, ',');) f.push_back(v);
  return f;
}

}  // namespace

MediaSpans media_spans(const std::string& file) {
  MediaSpans spans;
  const std::string out =
      capture_output({"ffprobe", "-v", "error", "-count_frames", "-show_entries",
                      "stream=index,codec_type,nb_read_frames:packet=stream_index,pts_time,duration_time", "-of",
                      "csv", file});
  if (out.empty()) {
    spans.video.frames = spans.audio.frames = -1;
    return spans;
  }
  // ffprobe prints the packets first, then the streams.
  std::vector<std::vector<std::string>> packets;
  int video = -1, audio = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::string> f = csv_fields(line);
    if (f.size() < 4) continue;
    if (f[0] == "packet") {
      packets.push_back(std::move(f));
    } else if (f[0] == "stream" && (f[2] == "video" || f[2] == "audio")) {
      int& index = f[2] == "video" ? video : audio;
      if (index >= 0) continue;
      index = std::atoi(f[1].c_str());
      (f[2] == "video" ? spans.video : spans.audio).frames = std::atoi(f[3].c_str());
    }
  }
  for (auto [index, span] : {std::pair{video, &spans.video}, std::pair{audio, &spans.audio}}) {
    bool any = false;
    double first = 0, last_end = 0;
    for (const auto& f : packets) {
      if (std::atoi(f[1].c_str()) != index || index < 0 || f[2] == "N/A") continue;
      const double t = std::atof(f[2].c_str());
      const double end = t + (f[3] == "N/A" ? 0 : std::atof(f[3].c_str()));
      first = any ? std::min(first, t) : t;
      last_end = any ? std::max(last_end, end) : end;
      any = true;
    }
    if (any) {
      span->span = last_end - first;
      span->start = first;
    }
  }
  return spans;
}

// A stream's pictures a second, as ffprobe reads them (0: none).
double frame_rate_of(const std::string& file) {
  const std::string rate = probe(file, {"-select_streams", "v:0"})["streams.stream.0.avg_frame_rate"];
  const double num = std::atof(rate.c_str()), den = std::atof(rate.substr(std::min(rate.size(), rate.find('/') + 1)).c_str());
  return den > 0 ? num / den : num;
}

// The pictures the synchronisation drops at the start: those that decode before the first
// decoded sound (a sound decoder's delay, as WMA's, can put it a few pictures later than
// its first packet), at least one.
int pictures_before_the_sound(const std::string& file) {
  const std::string out = capture_output({"ffprobe", "-v", "error", "-read_intervals", "%+1", "-show_entries",
                                          "frame=media_type,pts_time", "-of", "csv=p=0", file});
  double video = -1, audio = -1;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t comma = line.find(',');
    if (comma == std::string::npos) continue;
    const std::string kind = line.substr(0, comma), time = line.substr(comma + 1);
    if (time.empty() || time == "N/A") continue;
    double& first = kind == "video" ? video : audio;
    if (kind != "video" && kind != "audio") continue;
    if (first < 0) first = std::atof(time.c_str());
  }
  const double per_second = frame_rate_of(file);
  if (video < 0 || audio <= video || per_second <= 0) return 1;
  return std::max(1, int((audio - video) * per_second));
}

void expect_whole(const std::string& source, const std::string& out, double tolerance, double leap) {
  const MediaSpans want = media_spans(source), got = media_spans(out);
  const double late = want.video.frames > 0 && want.audio.frames > 0 ? want.audio.start - want.video.start : 0;
  // Up to a second late, the pictures before the sound are dropped.
  EXPECT_NEAR(got.video.span, want.video.span - leap - (late > 0.1 && late <= 1 ? late : 0), tolerance);
  EXPECT_NEAR(got.audio.span, want.audio.span + (late > 1 ? late : 0), tolerance);
  // Pictures faster than the encoder's frames come out at its rate.
  const double in_rate = frame_rate_of(source), out_rate = frame_rate_of(out);
  const double kept = in_rate > 0 && out_rate > 0 ? std::min(1.0, out_rate / in_rate) : 1;
  EXPECT_GE(got.video.frames, int(want.video.frames * kept) - pictures_before_the_sound(source) - (kept < 1 ? 2 : 0));
}

void expect_every_picture(const std::string& source, const std::string& out, double picture_rate) {
  const std::vector<int> want = counted_pictures(source), got = counted_pictures(out);
  ASSERT_FALSE(want.empty()) << source;
  ASSERT_GT(picture_rate, 0);
  // Made streams carry their pictures at one rate: a picture's index gives its time.
  const double out_rate = frame_rate_of(out);
  ASSERT_GT(out_rate, 0) << out;
  // Where each picture first shows, in seconds of out.
  std::map<int, double> shown;
  std::vector<int> order;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] < 0 || (!order.empty() && order.back() == got[i])) continue;
    order.push_back(got[i]);
    shown.emplace(got[i], double(i) / out_rate);
  }
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end())) << "a picture shown again or out of order";
  std::vector<int> missing, late;
  const double start = shown.empty() ? 0 : shown.begin()->second;
  const int first = shown.empty() ? 0 : shown.begin()->first;
  // Pictures faster than the encoder's frames are dropped as the rate asks: no more of them
  // in a row than that and one for the band. The first frames go out unchecked (the
  // synchronisation's grace), and the pictures their slower time leaves behind are dropped
  // after them.
  const bool faster = picture_rate > out_rate + 0.01;
  const double grace = faster ? kUncheckedFrames / out_rate + 0.2 : 0;
  const int most_missing_in_a_row = faster ? int(std::ceil(picture_rate / out_rate)) : 0;
  int in_a_row = 0;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] < 0) continue;  // a picture ffmpeg could not read either
    const double should = double(want[i] - first) / picture_rate;
    const auto at = shown.find(want[i]);
    if (at == shown.end()) {
      if (!faster) missing.push_back(want[i]);
      else if (should >= grace && ++in_a_row > most_missing_in_a_row) missing.push_back(want[i]);
      continue;
    }
    in_a_row = 0;
    if (should >= grace && std::abs(at->second - start - should) > 0.3) late.push_back(want[i]);
  }
  size_t extra = 0;
  for (const auto& [number, time] : shown)
    extra += std::find(want.begin(), want.end(), number) == want.end();
  auto list = [](const std::vector<int>& v) {
    std::string s;
    for (size_t i = 0; i < v.size() && i < 12; ++i) s += std::to_string(v[i]) + " ";
    return s + (v.size() > 12 ? "..." : "");
  };
  // Only pictures that decode before the sound may be missing, and only at the start (the
  // first may go out before the sound's start is known).
  const size_t may_drop = size_t(pictures_before_the_sound(source));
  bool only_first = missing.size() <= may_drop;
  for (int number : missing) {
    const auto at = std::find(want.begin(), want.end(), number);
    only_first = only_first && size_t(at - want.begin()) <= may_drop;
  }
  EXPECT_TRUE(only_first) << missing.size() << " of " << want.size() << " pictures missing: " << list(missing);
  EXPECT_TRUE(late.empty()) << late.size() << " pictures more than 0.3 s off their time: " << list(late);
  EXPECT_EQ(extra, 0u) << "pictures that the source does not hold";
}

void expect_standard_picture(const std::string& out, const Layout& layout) {
  const bool ntsc = layout.ntsc != 0;
  const int frame_height = ntsc ? 480 : 576;
  auto p = probe(out, {"-select_streams", "v:0"});
  const int width = std::atoi(p["streams.stream.0.width"].c_str()), height = std::atoi(p["streams.stream.0.height"].c_str());
  ASSERT_GT(width, 0) << out;
  EXPECT_LE(width, 720) << out;
  EXPECT_LE(height, frame_height) << out;
  if (layout.width <= 720 && layout.height <= frame_height) return;
  // Nearer 16:9 than 4:3 beyond their geometric mean.
  const double shape = double(layout.width) / layout.height;
  EXPECT_EQ(p["streams.stream.0.display_aspect_ratio"], shape * shape >= (4.0 / 3) * (16.0 / 9) ? "16:9" : "4:3") << out;
}

PictureSteps picture_steps(const std::string& source, const std::string& out, double picture_rate) {
  PictureSteps steps;
  const std::vector<int> want = counted_pictures(source), got = counted_pictures(out);
  steps.out_rate = frame_rate_of(out);
  if (steps.out_rate <= 0 || picture_rate <= 0) return steps;
  // Where each picture first shows, as a frame of out.
  std::map<int, size_t> shown;
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] < 0) continue;
    shown.emplace(got[i], i);
    // The first picture's copies are the start's correction.
    if (i > 0 && got[i] == got[i - 1] && got[i] != got.front()) ++steps.repeats;
  }
  if (shown.empty()) return steps;
  const int first = shown.begin()->first, last = shown.rbegin()->first;
  for (int n : want) {
    if (n < 0 || shown.count(n)) continue;
    if (n < first) ++steps.dropped_at_start;
    else if (n < last) ++steps.skips;
  }
  const MediaSpans in = media_spans(source), made = media_spans(out);
  steps.sound_late = in.audio.start - in.video.start;
  bool any = false;
  for (const auto& [n, i] : shown) {
    if (double(n - first) / picture_rate < 1) continue;
    const double lead = (double(i) / steps.out_rate + made.video.start - made.audio.start) -
                        (double(n) / picture_rate + in.video.start - in.audio.start);
    steps.lead_min = any ? std::min(steps.lead_min, lead) : lead;
    steps.lead_max = any ? std::max(steps.lead_max, lead) : lead;
    any = true;
  }
  return steps;
}

void expect_steady_pictures(const std::string& source, const std::string& out, const Layout& l) {
  const PictureSteps s = picture_steps(source, out, l.picture_rate());
  ASSERT_GT(s.out_rate, 0);
  std::ostringstream seen;
  seen << "repeats " << s.repeats << ", skips " << s.skips << ", dropped at the start " << s.dropped_at_start
       << ", lead " << s.lead_min << " to " << s.lead_max << " s at " << s.out_rate << " frames a second";
  SCOPED_TRACE(seen.str());
  EXPECT_EQ(s.repeats, 0);
  const double pictures = l.picture_rate() * l.video_seconds;
  if (l.picture_rate() < s.out_rate + 0.01) {
    EXPECT_EQ(s.skips, 0);
  } else {
    // As many as the rate asks, and a few for the band.
    EXPECT_NEAR(s.skips, pictures * (1 - s.out_rate / l.picture_rate()), 10);
  }
  EXPECT_LE(s.lead_max - s.lead_min, 1 / s.out_rate + 0.002);
  // Up to a second late, the pictures before the sound are dropped; later, none is.
  if (s.sound_late > 1) {
    EXPECT_EQ(s.dropped_at_start, 0);
  } else if (s.sound_late > 0.1) {
    // Reckoned from the first sound decoded: WMA's decoder starts a packet's worth later.
    EXPECT_NEAR(s.dropped_at_start, s.sound_late * l.picture_rate(), 2.5);
  }
}

}  // namespace qbx::testkit
