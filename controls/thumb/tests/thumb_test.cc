// QbxThumb through controlhost, against pictures scaled by ffmpeg itself.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/sys/registry.h"
#include "testkit/media_tools.h"
#include "testkit/running_program.h"

namespace {

namespace fs = std::filesystem;
using qbx::testkit::capture_output;
using qbx::testkit::run_ffmpeg;

// host() puts this as controlhost's first argument; it must match the ProgID that registration
// writes.
constexpr const char* kProgId = "QuorvaleThumb.QbxThumb";

class ThumbTest : public ::testing::Test {
 protected:
  // Runs controlhost; returns its output, or "" when it failed.
  std::string host(std::vector<std::string> args, int* exit_code = nullptr) {
    // The ProgID goes first, and the caller's calls and options follow it.
    args.insert(args.begin(), kProgId);
    const qbx::testkit::Ran ran = qbx::testkit::run_to_end(folder_, "controlhost", args, std::chrono::seconds(60));
    if (exit_code) *exit_code = ran.code;
    // A code of -1 means controlhost did not end within the 60 seconds allowed.
    EXPECT_NE(ran.code, -1) << "controlhost did not end";
    return ran.out;
  }
  std::string work(const std::string& name) { return (folder_.work() / name).string(); }
  void SetUp() override { fs::create_directories(folder_.work()); }

  qbx::testkit::ProgramFolder folder_;
};

// The top-left w x h of a picture as RGB bytes.
std::string rgb_of(const std::string& png, int w, int h) {
  // Crops from the origin and writes raw rgb24 to stdout, so the result is exactly w*h*3 bytes.
  return capture_output({"ffmpeg", "-v", "error", "-i", png, "-vf", "crop=" + std::to_string(w) + ":" +
                         std::to_string(h) + ":0:0", "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
}

// Peak signal-to-noise ratio over raw bytes. Inputs that differ in size, or are empty, score 0 and
// fail any threshold. Identical inputs score 99. A mean squared error of 1 gives 10*log10(65025),
// about 48.1 dB.
double psnr(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 0;
  double sum = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const double d = static_cast<unsigned char>(a[i]) - static_cast<unsigned char>(b[i]);
    sum += d * d;
  }
  const double mse = sum / static_cast<double>(a.size());
  return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(ThumbTest, ThumbnailsMatchFfmpegScaling) {
  struct Case {
    std::string file;
    std::vector<std::string> make;  // ffmpeg arguments before the output
    double seconds;                 // length of a video, 0 for a still
  } cases[] = {
      {"still.png", {"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1"}, 0},
      {"still.jpg", {"-f", "lavfi", "-i", "testsrc=size=400x300", "-frames:v", "1", "-q:v", "2"}, 0},
      {"clip.avi", {"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4", "-c:v", "mpeg4", "-q:v", "2"}, 4},
      {"wide.mp4", {"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25:duration=4", "-c:v", "libx264", "-crf", "18",
                    "-pix_fmt", "yuv420p"}, 4},
  };
  for (const auto& c : cases) {
    auto make = c.make;
    make.push_back(work(c.file));
    // Each input is made by ffmpeg from a synthetic test source, so the test needs no media files
    // of its own.
    ASSERT_TRUE(run_ffmpeg(make)) << c.file;
  }
  // An audio file with a cover picture.
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=300x300", "-frames:v", "1", work("cover.png")}));
  // An MP3 whose only picture is an attached cover, to check that the thumbnail comes from the
  // cover.
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-i", work("cover.png"), "-map", "0", "-map", "1",
                          "-c:a", "libmp3lame", "-c:v", "png", "-disposition:v", "attached_pic", "-id3v2_version", "3",
                          work("song.mp3")}));

  std::vector<Case> all(std::begin(cases), std::end(cases));
  // song.mp3 has no make arguments because it was created separately above.
  all.push_back({"song.mp3", {}, 0});
  for (const auto& c : all) {
    SCOPED_TRACE(c.file);
    const std::string ref = work(c.file + ".ref.png");
    std::vector<std::string> ref_args;
    // The MP3's reference is its cover picture, since the audio itself has no frames.
    const std::string src = c.file == "song.mp3" ? work("cover.png") : work(c.file);
    // A video's reference frame is taken a tenth of the way in: 4 seconds seeks to 0.4.
    if (c.seconds > 0) ref_args = {"-ss", std::to_string(c.seconds / 10)};
    // Fits inside 128x96 keeping the aspect ratio: 320x240 becomes 128x96 and 640x360 becomes
    // 128x72.
    ref_args.insert(ref_args.end(), {"-i", src, "-vf", "scale=128:96:force_original_aspect_ratio=decrease",
                                     "-frames:v", "1", ref});
    ASSERT_TRUE(run_ffmpeg(ref_args));
    const auto info = qbx::testkit::probe(ref);
    // Only the reference's real size is compared, so letterboxed areas outside it do not affect
    // the score.
    const int w = std::stoi(info.at("streams.stream.0.width"));
    const int h = std::stoi(info.at("streams.stream.0.height"));
    const std::string out = work(c.file + ".out.png");
    const std::string text = host({"setFile=" + work(c.file), "--draw", out});
    EXPECT_NE(text.find("setFile 0x00000000"), std::string::npos) << text;
    // 30 dB leaves room for scaling filters that differ slightly from ffmpeg's.
    EXPECT_GE(psnr(rgb_of(out, w, h), rgb_of(ref, w, h)), 30.0);
    if (c.file == "wide.mp4") {
      // Nothing is drawn below the 128 x 72 picture.
      EXPECT_EQ(h, 72);
      // No ambient colour is given, so the rows from 72 to 95 must stay all zero bytes.
      const std::string below = capture_output({"ffmpeg", "-v", "error", "-i", out, "-vf", "crop=128:24:0:72", "-f",
                                                "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
      EXPECT_EQ(below, std::string(128 * 24 * 3, '\0'));
    }
  }
}

TEST_F(ThumbTest, FileWithoutThumbnailKeepsTheOldOne) {
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240", "-frames:v", "1", work("a.png")}));
  qbx::testkit::write_file(work("notes.txt"), "just some words\n");
  // A valid PNG signature followed by junk, so only decoding can reject it.
  qbx::testkit::write_file(work("broken.png"), std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'));
  host({"setFile=" + work("a.png"), "--draw", work("first.png")});
  // Valid, then text, broken and missing files in one host run. Each later call must keep the
  // first picture.
  const std::string text = host({"setFile=" + work("a.png"), "setFile=" + work("notes.txt"),
                                 "setFile=" + work("broken.png"), "setFile=" + work("missing.mkv"), "--draw",
                                 work("after.png")});
  EXPECT_NE(text.find("setFile 0x00000000"), std::string::npos);
  EXPECT_EQ(rgb_of(work("after.png"), 128, 96), rgb_of(work("first.png"), 128, 96));
}

// The colour at the top-left pixel of a drawing.
std::string corner(const std::string& png) { return rgb_of(png, 1, 1); }

TEST_F(ThumbTest, SetDefaultPrefersTheBitmapBesideTheMediaFile) {
  fs::create_directories(work("media"));
  // The beside-bitmap is spelled "clip.bmp" and the default "Default.BMP", while the call asks for
  // "default.bmp". Both are found only through the case-insensitive lookup.
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=c=red:size=16x16", "-frames:v", "1", "-pix_fmt", "bgr24",
                          work("media/clip.bmp")}));
  ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "color=c=blue:size=16x16", "-frames:v", "1", "-pix_fmt", "bgr24",
                          work("Default.BMP")}));
  qbx::testkit::write_file(work("media/clip.mpg"), "not looked at");
  // The files' own colours, as ffmpeg wrote them.
  const std::string red = corner(work("media/clip.bmp"));
  const std::string blue = corner(work("Default.BMP"));
  ASSERT_NE(red, blue);
  const std::string green("\x00\xff\x00", 3);
  const std::string call = "setDefault=" + work("default.bmp") + "," + work("media/clip.mpg");
  // The ambient colour is green, so a corner of green would mean no bitmap was drawn.
  host({"--ambient-back", "0x00FF00", call, "--draw", work("beside.png")});
  EXPECT_EQ(corner(work("beside.png")), red);
  fs::remove(work("media/clip.bmp"));
  host({"--ambient-back", "0x00FF00", call, "--draw", work("default.png")});
  EXPECT_EQ(corner(work("default.png")), blue);
  // Neither loads: the earlier bitmap is gone and the background shows.
  host({"--ambient-back", "0x00FF00", call, "setDefault=" + work("none.bmp") + "," + work("media/clip.mpg"), "--draw",
        work("none.png")});
  EXPECT_EQ(corner(work("none.png")), green);
}

TEST_F(ThumbTest, BackgroundComesFromTheContainerOrNothingIsDrawn) {
  host({"--size", "40x30", "--ambient-back", "0x80000010", "--draw", work("grey.png")});
  EXPECT_EQ(rgb_of(work("grey.png"), 40, 30), std::string(40 * 30 * 3, '\x80'));
  // Without an ambient colour there is no fill, and the drawing stays all zero bytes.
  host({"--size", "40x30", "--draw", work("none.png")});
  EXPECT_EQ(rgb_of(work("none.png"), 40, 30), std::string(40 * 30 * 3, '\0'));
}

TEST_F(ThumbTest, PropertiesAndRegistrationRoundTrip) {
  // A ":=" argument sets a property and a bare name reads it. 0x123456 reads back as 1193046,
  // while m_oleclrBackground ignores the 5 and reads 0.
  const std::string text = host({"BackColor:=0x123456", "BackColor", "m_oleclrBackground:=5", "m_oleclrBackground"});
  EXPECT_NE(text.find("BackColor 0x00000000 1193046"), std::string::npos) << text;
  EXPECT_NE(text.find("m_oleclrBackground 0x00000000 0"), std::string::npos) << text;

  folder_.apply_to_this_process();
  auto has_key = [](const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyEx(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
    RegCloseKey(k);
    return true;
  };
  // Must match CLSID_QbxThumb in qbx_thumb.h.
  const std::string clsid = "CLSID\\{41294766-9291-4B99-9701-D8381196D720}";
  const std::vector<std::string> keys = {
      clsid + "\\InprocServer32", clsid + "\\Control", clsid + "\\Insertable", clsid + "\\Programmable",
      clsid + "\\ToolboxBitmap32", clsid + "\\MiscStatus\\1", clsid + "\\Version",
      "QuorvaleThumb.QbxThumb.1\\CLSID", "QuorvaleThumb.QbxThumb\\CurVer"};
  // The module holds no type library: no key may send a caller looking for one.
  const std::vector<std::string> absent = {clsid + "\\TypeLib", "TypeLib\\{461DA9EF-00A3-4F18-9DC6-10E52CC459C2}",
                                           "Interface\\{C8CFFCDC-CBEE-4526-B119-E7A3418BA123}",
                                           "Interface\\{3BCED706-952E-4A58-B536-56032EC5CE14}"};
  for (const auto& k : keys) EXPECT_TRUE(has_key(k)) << k;
  for (const auto& k : absent) EXPECT_FALSE(has_key(k)) << k;
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyEx(HKEY_CLASSES_ROOT, (clsid + "\\MiscStatus\\1").c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  char buf[32] = {};
  DWORD size = sizeof buf;
  EXPECT_EQ(RegQueryValueEx(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_STREQ(buf, "131473");
  RegCloseKey(k);

  const std::string lib = folder_.path("libQbxThumb.so").string();
  // Silent unregistration prints nothing and removes every key checked above. Creation then fails
  // with class-not-registered, 0x80040154.
  EXPECT_EQ(qbx::testkit::capture_output({folder_.path("qbxregsvr").string(), "/u", "/s", lib}), "");
  for (const auto& key : keys) EXPECT_FALSE(has_key(key)) << key;
  int rc = 0;
  EXPECT_NE(host({"BackColor"}, &rc).find("create 0x80040154"), std::string::npos);
}

}  // namespace
