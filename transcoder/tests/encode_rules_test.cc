#include "transcoder/encode_rules.h"

#include <gtest/gtest.h>

#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

TEST(EncodeRules, OutputSizeTable) {
  struct Case {
    bool ntsc;
    DWORD w, h, W, H;
  } cases[] = {
      {true, 320, 240, 352, 240}, {true, 352, 240, 0, 0},   {true, 640, 480, 720, 480},
      {true, 100, 100, 352, 240}, {false, 720, 576, 720, 576}, {false, 480, 576, 480, 576},
      {false, 400, 576, 480, 576}, {false, 400, 500, 720, 576}, {false, 512, 288, 720, 288},
      {false, 720, 480, 720, 576}, {false, 352, 288, 0, 0},   {false, 320, 288, 352, 288},
      {false, 384, 200, 384, 288}, {false, 460, 288, 480, 288}, {false, 1920, 1080, 720, 576},
  };
  for (const Case& c : cases) {
    OutputSize s = choose_output_size(c.ntsc, c.w, c.h);
    EXPECT_EQ(s.width, c.W) << c.w << "x" << c.h;
    EXPECT_EQ(s.height, c.H) << c.w << "x" << c.h;
  }
}

TEST(EncodeRules, ProcessorCheck) {
  TranscodeFileSettings s;
  struct Case {
    DWORD mhz;
    bool ntsc;
    DWORD need, height;
    HRESULT hr;
    bool halve;
  } cases[] = {
      {2000, true, 720 * 480, 480, S_OK, true},                     // halved to 720 x 240
      {1000, true, 720 * 480, 480, TRE_PROCESSOR_TOO_SLOW, false},  // half still too big
      {3000, true, 4000 * 4000, 4000, S_OK, false},                 // never checked
      {1000, true, 352 * 240, 240, S_OK, false},
      {2800, false, 720 * 576, 576, S_OK, false},
      {2000, false, 720 * 576, 288, TRE_PROCESSOR_TOO_SLOW, false},  // already at the low height
      {2801, false, 720 * 576, 576, S_OK, false},
  };
  for (const Case& c : cases) {
    s.mhz = c.mhz;
    bool halve = true;
    EXPECT_EQ(processor_check(s, c.ntsc, c.need, c.height, &halve), c.hr) << c.mhz << " " << c.need;
    EXPECT_EQ(halve, c.halve) << c.mhz << " " << c.need;
  }
}

TEST(EncodeRules, AudioCheck) {
  struct Case {
    WORD tag;
    DWORD rate, bits, channels;
    bool ok;
  } cases[] = {
      {1, 22050, 8, 1, true},        // PCM tag
      {0xFFFE, 44100, 24, 2, true},  // rate
      {0xFFFE, 22050, 24, 2, false},
      {0x55, 22050, 16, 2, true},    // 16 bits
      {0x55, 32000, 0, 2, false},    // nothing known of its samples
      {1, 0, 16, 2, false},
      {1, 44100, 16, 0, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(audio_encodable(c.tag, c.rate, c.bits, c.channels), c.ok) << c.tag << " " << c.rate << " " << c.bits;
}

TEST(EncodeRules, FrameRate) {
  struct Case {
    bool ntsc;
    REFERENCE_TIME tpf;
    int code, distance;
    double rate;
  } cases[] = {
      {false, 333667, 3, 6, 25.0},           // PAL 29.97: encoded at 25
      {true, 400000, 3, 10, 25.0},           // NTSC 25
      {true, 333667, 4, 10, 30000.0 / 1001},
      {true, 417083, 1, 10, 24000.0 / 1001},  // 23.976
      {true, 416666, 2, 10, 24.0},
      {true, 0, 4, 10, 30000.0 / 1001},       // no frame time: the standard's
      {false, -5, 3, 10, 25.0},
      {true, 200000, 5, 2, 30.0},  // 50 fps at 30: d = -1 / (30/50 - 1)
      {true, 1000000, 1, 0, 24000.0 / 1001},  // 10 fps at 23.976: 1 / (2.3976 - 1) truncated
  };
  for (const Case& c : cases) {
    FrameRateChoice r = choose_frame_rate(c.ntsc, c.tpf);
    EXPECT_EQ(r.code, c.code) << c.tpf;
    EXPECT_EQ(r.distance, c.distance) << c.tpf;
    EXPECT_DOUBLE_EQ(r.rate, c.rate) << c.tpf;
  }
}

}  // namespace
}  // namespace qbx::transcoder

namespace qbx::transcoder {
namespace {

TEST(EncodeRules, DisplayAspectIsTheNearerTelevisionShape) {
  struct Case {
    DWORD w, h;
    int code;
  } cases[] = {
      {720, 480, 2}, {720, 576, 2}, {352, 240, 2}, {480, 576, 2},  // the standards' frames
      {1280, 720, 3}, {1920, 1080, 3}, {854, 480, 3},              // wide sources
      {640, 400, 3},                                               // 16:10 is nearer 16:9
      {768, 500, 2},                                               // 1.536: just nearer 4:3
      {0, 0, 2},
  };
  for (const Case& c : cases) EXPECT_EQ(display_aspect_code(c.w, c.h), c.code) << c.w << "x" << c.h;
}

}  // namespace
}  // namespace qbx::transcoder

namespace qbx::transcoder {
namespace {

// Sources that fit the chosen frame go as the table says; larger ones are scaled into it at
// the television shape nearest their own, and the flag says that shape.
TEST(EncodeRules, PicturePlan) {
  struct Case {
    bool setting, ntsc, recording;
    DWORD w, h;
    DWORD W, H, pw, ph;  // frame, picture into it
    bool letterbox, scaled;
    DWORD need;
    int aspect;
  } cases[] = {
      // Fitting: as before.
      {true, true, false, 320, 240, 352, 240, 320, 240, true, false, 352 * 240, 2},
      {true, true, false, 640, 480, 720, 480, 640, 480, true, false, 720 * 480, 2},
      {true, false, false, 720, 576, 720, 576, 720, 576, true, false, 720 * 576, 2},
      {true, false, false, 720, 480, 720, 576, 720, 480, true, false, 720 * 576, 2},
      {true, false, false, 512, 288, 720, 288, 512, 288, true, false, 720 * 288, 3},
      {true, true, false, 352, 240, 0, 0, 352, 240, false, false, 352 * 240, 2},     // exact: no letterbox
      {false, false, false, 1280, 720, 0, 0, 1280, 720, false, false, 1280 * 720, 3},  // letterbox off
      {false, true, true, 1280, 720, 1280, 720, 1280, 720, true, false, 1280 * 720, 3},  // recording, letterbox off
      // Larger than the frame: scaled, counted at their own size.
      {true, false, false, 854, 480, 720, 576, 720, 576, true, true, 854 * 480, 3},
      {true, true, false, 854, 480, 720, 480, 720, 480, true, true, 854 * 480, 3},
      {true, false, false, 1280, 720, 720, 576, 720, 576, true, true, 1280 * 720, 3},
      {true, true, false, 1920, 1080, 720, 480, 720, 480, true, true, 1920 * 1080, 3},
      {true, false, false, 1024, 576, 720, 576, 720, 576, true, true, 1024 * 576, 3},
      {true, false, false, 1920, 800, 720, 576, 720, 426, true, true, 1920 * 800, 3},  // 2.4:1: bands above and below
      {true, false, false, 1024, 768, 720, 576, 720, 576, true, true, 1024 * 768, 2},
      {true, false, false, 700, 600, 720, 576, 630, 576, true, true, 700 * 600, 2},    // bands at the sides
      {true, true, false, 720, 1280, 720, 480, 304, 480, true, true, 720 * 1280, 2},   // upright
      {true, false, true, 1280, 720, 720, 576, 720, 576, true, true, 1280 * 720, 3},   // a recording too
      {true, false, false, 65536, 65536, 720, 576, 540, 576, true, true, UINT32_MAX, 2},  // no wrap-round
  };
  for (const Case& c : cases) {
    const PicturePlan p = plan_picture(c.setting, c.ntsc, c.recording, c.w, c.h);
    const std::string where = std::to_string(c.w) + "x" + std::to_string(c.h) + (c.ntsc ? " NTSC" : " PAL");
    EXPECT_EQ(p.frame.width, c.W) << where;
    EXPECT_EQ(p.frame.height, c.H) << where;
    EXPECT_EQ(p.picture_width, c.pw) << where;
    EXPECT_EQ(p.picture_height, c.ph) << where;
    EXPECT_EQ(p.letterbox, c.letterbox) << where;
    EXPECT_EQ(p.scaled, c.scaled) << where;
    EXPECT_EQ(p.need, c.need) << where;
    EXPECT_EQ(p.aspect, c.aspect) << where;
  }
}

// The processor check counts a scaled source at its own size and may still halve it.
TEST(EncodeRules, ScaledSourcesPassTheProcessorCheckAsBefore) {
  TranscodeFileSettings s;
  struct Case {
    DWORD mhz;
    bool ntsc;
    DWORD w, h;
    HRESULT hr;
    bool halve;
  } cases[] = {
      {3000, false, 1920, 1080, S_OK, false},
      {2800, true, 854, 480, S_OK, false},
      {2000, true, 854, 480, S_OK, true},
      {2000, false, 1280, 720, TRE_PROCESSOR_TOO_SLOW, false},
  };
  for (const Case& c : cases) {
    s.mhz = c.mhz;
    const PicturePlan p = plan_picture(true, c.ntsc, false, c.w, c.h);
    bool halve = false;
    EXPECT_EQ(processor_check(s, c.ntsc, p.need, p.check_height, &halve), c.hr) << c.mhz << " " << c.w;
    EXPECT_EQ(halve, c.halve) << c.mhz << " " << c.w;
  }
}

TEST(EncodeRules, FitPictureKeepsEvenSidesInsideTheFrame) {
  EXPECT_EQ(fit_picture(854, 480, {720, 480}, 3).height, 480u);   // 479.6
  EXPECT_EQ(fit_picture(4000, 10, {720, 576}, 3).height, 2u);     // never below 2
  EXPECT_EQ(fit_picture(0, 480, {720, 576}, 3).width, 720u);      // no shape: the frame
  const OutputSize odd = fit_picture(1283, 721, {720, 576}, 3);
  EXPECT_EQ(odd.width, 720u);
  EXPECT_EQ(odd.height % 2, 0u);
}

}  // namespace
}  // namespace qbx::transcoder
