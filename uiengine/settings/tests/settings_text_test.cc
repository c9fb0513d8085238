/*
 * Checks ApplySettingsText case by case. Each case gives the text, a function that edits a copy of
 * the base into the expected block, and the expected full_save and language_set flags. The base
 * holds non-default values, so a rejected value shows as the field keeping the base's value rather
 * than as a zero.
 */
#include "uiengine/settings/settings_text.h"

#include <gtest/gtest.h>

#include <functional>

namespace qbx::uiengine {
namespace {

namespace bc = box_config;

struct Case {
  const char* text;
  std::function<void(SettingsBlock&)> expect;  // applied to the base to give the result
  bool full_save = false;
  bool language_set = false;
};

TEST(SettingsText, EachNameSetsItsFieldUnderItsRule) {
  // SkipInterval, SlideShowInterval, SortCode, the screen saver delay and the screen saver byte
  // differ from their defaults, so tokens that are ignored can be told from tokens that store 0.
  SettingsBlock base;
  base.SkipInterval = 30;
  base.SlideShowInterval = 5;
  base.SortCode = 15;
  base.box.set_int32(bc::kScreenSaverDelay, 600);
  base.box.set_byte(bc::kScreenSaver, 1);
  base.box.set_int32(bc::kSubtitleMode, 2);

  const Case cases[] = {
      {"SCREENSAVERDELAY=30?SCREENSAVER=0",
       [](auto& b) { b.box.set_int32(bc::kScreenSaverDelay, 30), b.box.set_byte(bc::kScreenSaver, 0); }},
      {"SCREENSAVER=0", [](auto& b) { b.box.set_byte(bc::kScreenSaver, 0); }},
      {"SCREENSAVERDELAY=0", [](auto&) {}},  // only values above 0
      {"SCREENSAVER=-1", [](auto&) {}},
      {"VIDEOFORMAT=257?VIDEOOUTPUT=2?FLICKERCONTROL=3?ASPECTRATIO=1",
       [](auto& b) {
         // The 257 in the text is expected as its low byte, 1.
         b.box.set_byte(bc::kVideoFormat, 1), b.box.set_byte(bc::kVideoOutput, 2);
         b.box.set_byte(bc::kFlickerControl, 3), b.box.set_byte(bc::kAspectRatio, 1);
       }},
      {"VIDEOTHUMBNAIL=1", [](auto& b) { b.VideoThumbnail = 1; }},
      {"VIDEOTHUMBNAIL=7", [](auto& b) { b.VideoThumbnail = 0; }},
      {"SKIPINTERVAL=-5?SLIDESHOWINTERVAL=0", [](auto&) {}},
      {"SKIPINTERVAL=60?SLIDESHOWINTERVAL=9", [](auto& b) { b.SkipInterval = 60, b.SlideShowInterval = 9; }},
      {"OSDTIMER=-3", [](auto& b) { b.box.set_int32(bc::kOsdTimer, -3); }},
      {"SORTORDER=0", [](auto& b) { b.SortCode = 0; }},
      {"SORTORDER=-1", [](auto&) {}},
      {"USERCUSTOMSUBTITLESIZE=18", [](auto& b) { b.box.set_int32(bc::kUserCustomSubtitleSize, 18); }},
      {"LANGUAGE=2", [](auto& b) { b.Language = 2; }, false, true},
      {"Option=1", [](auto& b) { b.box.set_byte(bc::kType, bc::CC_COMMAND); }, true},
      {"Option=2", [](auto& b) { b.box.set_byte(bc::kType, bc::CC_COMMAND), b.box.set_byte(bc::kReset, 1); }},
      {"Option=3", [](auto& b) { b.box.set_byte(bc::kType, bc::CC_TEST); }},
      {"Option=4", [](auto& b) { b.box.set_byte(bc::kType, bc::CC_CANCEL); }},
      {"Option=9", [](auto&) {}},
      {"option=1?NOTHING=3???", [](auto&) {}},  // names are case-sensitive; empty tokens skipped
      {"xSKIPINTERVAL= +42tail", [](auto& b) { b.SkipInterval = 42; }},  // found anywhere in the token
      {"SKIPINTERVAL=99999999999", [](auto& b) { b.SkipInterval = 2147483647; }},
      {"SKIPINTERVAL", [](auto&) {}},  // no value
  };
  // Every case starts from the same base, so the cases cannot affect one another.
  for (const auto& c : cases) {
    SettingsBlock expected = base;
    c.expect(expected);
    auto got = ApplySettingsText(c.text, base);
    // The whole block is compared, so a token that touched any field other than the expected ones
    // fails its case.
    EXPECT_EQ(got.block, expected) << c.text;
    EXPECT_EQ(got.full_save, c.full_save) << c.text;
    EXPECT_EQ(got.language_set, c.language_set) << c.text;
  }
}

}  // namespace
}  // namespace qbx::uiengine
