#pragma once
// ffmpeg and ffprobe for tests: fixtures made at test time, and what ffprobe finds.
#include <map>
#include <string>
#include <vector>

namespace qbx::testkit {

// Runs ffmpeg with these arguments (quiet, overwriting); true when it exits 0.
bool run_ffmpeg(const std::vector<std::string>& args);

// A silent 352x288 MPEG-2 program stream (a .mpg a box plays) of this many seconds.
bool make_mpeg2_clip(const std::string& path, int seconds);

// ffprobe -of flat -show_format -show_streams: every "key=value" line, quotes removed
// (keys as ffprobe prints them, e.g. "streams.stream.0.codec_name", "format.duration").
// Empty when ffprobe fails.
std::map<std::string, std::string> probe(const std::string& file, const std::vector<std::string>& extra = {});

// The output of a command run with these arguments (no shell), or "" when it fails.
std::string capture_output(const std::vector<std::string>& argv);

}  // namespace qbx::testkit
