#include "testkit/media_tools.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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
constexpr unsigned char kBarLevel = 40, kWhiteLevel = 160;  // black bars, grey, white
}  // namespace

bool make_counting_clip(const std::string& path, int seconds, const std::vector<std::string>& codec_args) {
  // The columns fill a grey band across the middle third; the rest is a test picture under
  // still noise, so that a picture costs what a film's does while the clip stays small.
  constexpr int kWidth = 384, kHeight = 288, kColumn = kWidth / kCountBits;
  std::string filters = "noise=alls=60:allf=u,drawbox=x=0:y=" + std::to_string(kHeight / 3) + ":w=" + std::to_string(kWidth) +
                        ":h=" + std::to_string(kHeight / 3) + ":color=0x505050:t=fill";
  for (int bit = 0; bit < kCountBits; ++bit) {
    filters += ",drawbox=x=" + std::to_string(bit * kColumn) + ":y=" + std::to_string(kHeight / 3) +
               ":w=" + std::to_string(kColumn) + ":h=" + std::to_string(kHeight / 3) +
               ":color=white:t=fill:enable='bitand(n\\," + std::to_string(1 << bit) + ")'";
  }
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc=size=384x288:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=440:sample_rate=44100", "-t", std::to_string(seconds), "-vf",
                                   filters};
  args.insert(args.end(), codec_args.begin(), codec_args.end());
  args.push_back(path);
  return run_ffmpeg(args);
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
    if (any) span->span = last_end - first;
  }
  return spans;
}

void expect_whole(const std::string& source, const std::string& out, double tolerance) {
  const MediaSpans want = media_spans(source), got = media_spans(out);
  EXPECT_NEAR(got.video.span, want.video.span, tolerance);
  EXPECT_NEAR(got.audio.span, want.audio.span, tolerance);
  EXPECT_GE(got.video.frames, want.video.frames - 1);
}

}  // namespace qbx::testkit
