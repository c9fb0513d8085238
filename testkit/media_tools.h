#pragma once
// ffmpeg and ffprobe for tests: fixtures made at test time, and what ffprobe finds.
#include <map>
#include <string>
#include <vector>

#include "testkit/command.h"

namespace qbx::testkit {

// Runs ffmpeg with these arguments (quiet, overwriting); true when it exits 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// A silent 352x288 MPEG-2 program stream (a .mpg a box plays) of this many seconds.
bool make_mpeg2_clip(const std::string& path, int seconds);

// A DivX AVI (320x240, 25 pictures a second, a mono MP3 tone at 64 kbit/s) whose picture and
// sound last these many seconds each: one may end long before the other.
bool make_uneven_avi(const std::string& path, int picture_seconds, int sound_seconds);

// A clip whose pictures show their own number: twelve columns across a grey band in the
// middle of a test picture, column i white when bit i of the picture's number is set (25
// pictures a second, 384x288), with a tone. codec_args name the encoders and the container, e.g. {"-c:v", "wmv2", "-c:a",
// "wmav2", "-f", "asf"}.
bool make_counting_clip(const std::string& path, int seconds, const std::vector<std::string>& codec_args);

// The numbers that the pictures of a file show (a counting clip after any scaling or
// letterboxing), in the order ffmpeg decodes them; -1 for a picture without the columns.
// format names the demuxer ("mpegvideo" for a bare video stream), "" lets ffmpeg choose.
std::vector<int> counted_pictures(const std::string& file, const std::string& format = "");

// ffprobe -of flat -show_format -show_streams: every "key=value" line, quotes removed
// (keys as ffprobe prints them, e.g. "streams.stream.0.codec_name", "format.duration").
// Empty when ffprobe fails.
std::map<std::string, std::string> probe(const std::string& file, const std::vector<std::string>& extra = {});

// What the first video and the first audio stream of a file hold, by ffprobe: the span of
// its packets in seconds (the earliest time stamp to the latest one's end: its time plus
// its duration; packets without a time are left out) and the frames decoded. Zeros for a
// stream the file lacks; frames -1 when ffprobe fails.
struct StreamSpan {
  double span = 0;
  int frames = 0;
  double start = 0;  // the earliest time stamp
};
struct MediaSpans {
  StreamSpan video, audio;
};
MediaSpans media_spans(const std::string& file);

// Expects out to hold what source holds: each stream's span within tolerance seconds (sound
// that starts over a second after the pictures spans from theirs: silence goes under them),
// and every picture but those that decode before the sound's first, at least one (the
// synchronisation drops them at the start). Pictures whose stamps leap on by leap seconds
// span that much less in out.
void expect_whole(const std::string& source, const std::string& out, double tolerance, double leap = 0);

// A file as people keep them: its container, each stream's codec, rate and length, and what
// is wrong with an AVI's index. Its pictures show their own number (as make_counting_clip's),
// its sound is a tone. A stream without a codec is left out.
struct Layout {
  enum class Index {
    kWhole,
    kNone,        // no idx1, and the header no longer claims one
    kCutAt60,     // the file ends at 60% of its bytes, mid-frame
    kHalfOfVideo  // idx1 lists the first half of the pictures only
  };
  std::string container = "avi";  // "avi" or "asf"
  std::string video_codec = "mpeg4";  // "mpeg4" (tagged DIVX), "mjpeg", "wmv2"; "" for none
  int video_rate = 25;  // pictures a second, over video_rate_den: 30000 over 1001 is 29.97
  int video_rate_den = 1;
  int video_seconds = 4;
  std::string audio_codec = "libmp3lame";  // "pcm" (bits decide which), "float" (32 or 64 bits), "wmav2"
  int audio_rate = 44100;
  int audio_bits = 16;  // of "pcm": 8, 16, 24 or 32
  int audio_channels = 2;
  int audio_seconds = 4;
  Index index = Index::kWhole;
  int width = 384, height = 288;  // of the pictures
  // Played with these registry values: "~MHz" (0: the suite's own) and bIsNTSC (-1: the
  // suite's own, NTSC in every suite).
  unsigned mhz = 0;
  int ntsc = -1;
  // What the writer did to the streams' times: no sound from 5 s to 11 s; no picture from
  // 10 s to 17 s (a still, as variable-rate writers leave it); in an AVI, each 6 s of sound
  // written after the pictures of those 6 s (index: kNone); the pictures stamped an hour
  // (kLeapSeconds) on from 10 s.
  enum class Times { kEven, kSoundGap, kPictureStill, kSoundBursts, kPictureLeap };
  Times times = Times::kEven;
  static constexpr int kLeapSeconds = 3600;
  // Sound of more than 16 bits in an AVI keeps ffmpeg's WAVE_FORMAT_EXTENSIBLE header;
  // otherwise it is rewritten as a plain one (tag 1 or 3).
  bool extensible = false;
  int cut_at = 0;  // percent of its bytes the file ends at (0: whole)
  double sound_late = 0;  // seconds the sound starts after the pictures
  bool steady = false;    // also checked by expect_steady_pictures

  // The file name for a layout of this name: ".avi", ".wmv", or ".wma" for sound alone.
  std::string file_name(const std::string& name) const;
  double picture_rate() const { return double(video_rate) / video_rate_den; }
};
bool make_layout(const std::string& path, const Layout& layout);

// The layouts every road that plays people's own files must play whole: sound at every rate
// in each codec, damaged AVIs, streams that end unevenly, slow pictures, and the files people
// bring from rips and cameras. Layouts come in groups that one process can play in a few
// minutes; names are letters, digits and "_".
struct NamedLayout {
  std::string group, name;
  Layout layout;
};
std::vector<NamedLayout> own_file_layouts();
// The groups of own_file_layouts, in their order.
std::vector<std::string> own_file_groups();

// Expects out, made from a layout whose pictures come picture_rate a second, to show every
// picture that ffmpeg reads of source, in order and each within 0.3 s of its time in the
// source (reckoned from the first one shown); only pictures at the start that decode before
// the sound may be missing (the synchronisation drops them). Spans are expect_whole's.
void expect_every_picture(const std::string& source, const std::string& out, double picture_rate);

// How out shows the pictures of source, by the numbers they show: pictures shown in more
// frames than one, pictures left out after the first shown and before the last, those left
// out before the first, and the picture's lead on the sound (its time in out against the
// sound's start there, less the same in source; the first second left out): least and most.
struct PictureSteps {
  int repeats = 0, skips = 0, dropped_at_start = 0;
  double lead_min = 0, lead_max = 0;
  double out_rate = 0;    // out's frames a second
  double sound_late = 0;  // the seconds source's sound starts after its pictures
};
PictureSteps picture_steps(const std::string& source, const std::string& out, double picture_rate);

// Expects out, made from layout l, to show each picture once where the encoder's rate is the
// pictures' (a faster one only drops, as the rate asks), with the picture's lead on the sound
// steady within one frame after the start; pictures before the sound are dropped only where
// it starts no more than a second late.
void expect_steady_pictures(const std::string& source, const std::string& out, const Layout& l);

// Expects the pictures of out, made from a layout, to be no larger than a standard-definition
// box shows (720x480 NTSC, 720x576 PAL); a source larger than that must show at the
// television shape (4:3 or 16:9) nearest its own.
void expect_standard_picture(const std::string& out, const Layout& layout);

}  // namespace qbx::testkit
