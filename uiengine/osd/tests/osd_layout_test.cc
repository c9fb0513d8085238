/*
 * Tests LoadLayout, which reads a layout XML file into an OsdLayout, and OsdImagePath, which maps
 * an image name into the work folder's image folder. The main test writes one file per case and
 * loads it over a fresh layout whose image slots are seeded with a known image. It then compares a
 * text dump of every non-image value with the defaults as changed by that case. Other tests check
 * the result code, that FIFOs do not block a load, and which image names are refused.
 */
#include "uiengine/osd/osd_layout.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sstream>

#include "testkit/fifo.h"
#include "testkit/temp_dir.h"

namespace qbx::uiengine {
namespace {

// Every value but the images, for comparing whole layouts.
std::string Dump(const OsdLayout& l) {
  // Each colour prints as four integers, so a change to any channel byte shows up in the dump; the
  // loaded images are checked separately by pointer.
  std::ostringstream o;
  auto c = [&](const OsdColour& k) { o << int(k.a) << ',' << int(k.r) << ',' << int(k.g) << ',' << int(k.b) << ' '; };
  o << l.TitlePositionX << ' ' << l.TitlePositionY << ' ' << l.ProgressLength << ' ' << l.DurationPositionX << ' '
    << l.DurationPositionY << ' ' << l.TimePositionY << ' ' << l.ProgressBarStartX << ' ' << l.ProgressBarStartY << ' '
    << l.ProgressBarEndX << ' ' << l.FontFamily << ' ' << l.TitleFontSize << ' ' << l.DurationFontSize << ' '
    << l.ProgressBarWidth << ' ';
  c(l.TitleTextColor);
  c(l.ProgressBarColor);
  o << l.PlayStateX << ' ' << l.PlayStateY << ' ' << l.VolumeBarX << ' ' << l.VolumeBarY << ' ';
  c(l.VolumeBarColor);
  o << l.VolumePositionX << ' ' << l.VolumePositionY << " [" << l.VolumeTitle << "]";
  for (const auto& n : l.state_image_names) o << ' ' << n;
  return o.str();
}

void WritePng(const std::filesystem::path& path, int w, int h) {
  // Builds a w by h image with every byte set to 0xFF; a failed ASSERT here ends only this helper,
  // not the calling test.
  gdi::Image image{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4, 0xFF)};
  ASSERT_TRUE(gdi::save_png(path.string(), image));
}

TEST(OsdLayout, FileValuesReplaceDefaults) {
  testkit::TempDir work;
  const auto images = work.path() / "Temp" / "Image";
  std::filesystem::create_directories(images);
  WritePng(images / "Big.png", 30, 20);
  // Written outside Temp/Image so that a name climbing out with ../ can be shown not to load.
  WritePng(work.path() / "Outside.png", 7, 7);
  // Holds the PNG signature and then no chunks, so decoding it must fail.
  testkit::write_file(images / "Broken.png", "\x89PNG\r\n\x1a\n and then nothing");

  // Compared with a fresh OsdLayout at the end, so the defaults must come out the same after all
  // the loads.
  const OsdLayout defaults;
  struct Case {
    const char* name;
    const char* xml;
    std::function<void(OsdLayout&)> expect;  // applied to the defaults: the whole expected layout
  } cases[] = {
      {"odd x made even", "<a><b><TitlePositionX>251</TitlePositionX></b></a>",
       [](OsdLayout& l) { l.TitlePositionX = 250; }},
      {"later child wins", "<a><b><VolumeBarY>7</VolumeBarY></b><c><d><VolumeBarY>9</VolumeBarY></d></c></a>",
       [](OsdLayout& l) { l.VolumeBarY = 9; }},
      {"empty text", "<a><b><VolumeTitle/></b></a>", [](OsdLayout& l) { l.VolumeTitle = ""; }},
      {"kept, not drawn", "<a><b><ProgressBarEndX>301</ProgressBarEndX></b></a>",
       [](OsdLayout& l) { l.ProgressBarEndX = 300; }},
      {"keys under the root", "<a><TitlePositionX>10</TitlePositionX><VolumeBarY>3</VolumeBarY></a>",
       [](OsdLayout&) {}},
      {"comment child skipped", "<a><!-- look --><?pi x?><b><PlayStateX>12</PlayStateX></b></a>",
       [](OsdLayout& l) { l.PlayStateX = 12; }},
      {"numbers as read",
       "<a><b><PlayStateY>abc</PlayStateY><VolumeBarX> -12px</VolumeBarX><TitleFontSize>big</TitleFontSize>"
       "<DurationFontSize>9.5</DurationFontSize><ProgressBarWidth>nan</ProgressBarWidth>"
       "<TitleTextColorR>300</TitleTextColorR><TimePositionY>99999999999</TimePositionY></b></a>",
       [](OsdLayout& l) {
         // abc gives PlayStateY 0, while big and nan leave TitleFontSize and ProgressBarWidth at
         // their defaults, since the expectation does not touch them.
         l.PlayStateY = 0;
         l.VolumeBarX = -12;
         l.DurationFontSize = 9.5f;
         // A colour channel keeps only the low byte, so 300 becomes 44.
         l.TitleTextColor.r = 300 & 0xFF;
         // The oversized number is capped at 65536 rather than wrapped.
         l.TimePositionY = 65536;  // far off the screen, and no sum overflows
       }},
      {"whole text", "<a><b><FontFamily>De<i>ja</i>Vu <![CDATA[Sans]]></FontFamily></b></a>",
       [](OsdLayout& l) { l.FontFamily = "DejaVu Sans"; }},
      {"image that loads", "<a><b><PNGPauseFilename>Big.png</PNGPauseFilename></b></a>",
       [](OsdLayout& l) { l.state_image_names[kOsdPause] = "Big.png"; }},
      {"missing, outside or broken image",
       "<a><b><PNGPlayFilename>Nope.png</PNGPlayFilename><PNGFFFilename>../../Outside.png</PNGFFFilename>"
       "<PNGRWFilename>Broken.png</PNGRWFilename></b></a>",
       [](OsdLayout&) {}},
      {"not XML", "<a><b><TitlePositionX>10</TitlePositionX></b>", [](OsdLayout&) {}},
  };
  // Every case rewrites the same file and loads into a new layout, so nothing carries over from
  // the case before.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::write_file(work.path() / kOsdLayoutFile, c.xml);
    OsdLayout layout;
    // All four slots share one pointer, so afterwards a slot that failed or was never named can be
    // told apart by pointer identity.
    auto held = std::make_shared<const gdi::Image>(gdi::Image{1, 1, {1, 2, 3, 4}});
    layout.state_images = {held, held, held, held};
    LoadLayout(layout, work.str(), (work.path() / kOsdLayoutFile).string());
    OsdLayout expected;
    c.expect(expected);
    EXPECT_EQ(Dump(layout), Dump(expected));
    // Only Big.png loads, giving a 30-pixel-wide image; missing, escaping and broken names must
    // leave the seeded pointer in place.
    for (std::size_t s = 0; s < 4; ++s) {
      if (layout.state_image_names[s] == "Big.png") {
        ASSERT_TRUE(layout.state_images[s]);
        EXPECT_EQ(layout.state_images[s]->width, 30);
      } else {
        EXPECT_EQ(layout.state_images[s], held) << s;  // the old image stays
      }
    }
  }
  EXPECT_EQ(Dump(defaults), Dump(OsdLayout{}));
}

TEST(OsdLayout, ResultTellsWhetherTheFileWasRead) {
  testkit::TempDir work;
  const auto path = (work.path() / kOsdLayoutFile).string();
  OsdLayout layout;
  // No file gives 0, a well-formed root element gives 1, and an empty file gives 0 again because
  // it is not XML.
  EXPECT_EQ(LoadLayout(layout, work.str(), path), 0);
  testkit::write_file(path, "<a/>");
  EXPECT_EQ(LoadLayout(layout, work.str(), path), 1);
  testkit::write_file(path, "");
  EXPECT_EQ(LoadLayout(layout, work.str(), path), 0);
}

// Another program's FIFO in place of the layout or of one of its images is not waited on.
TEST(OsdLayout, FifosAreNotRead) {
  testkit::TempDir work;
  const auto path = work.path() / kOsdLayoutFile;
  OsdLayout layout;
  int result = -1;
  // Here the layout path itself is a FIFO; the load must return promptly and report 0.
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(path, [&] { result = LoadLayout(layout, work.str(), path.string()); }));
  EXPECT_EQ(result, 0);

  std::filesystem::remove(path);
  std::filesystem::create_directories(work.path() / kOsdImageFolder);
  testkit::write_file(path, "<a><b><PNGPlayFilename>Play.png</PNGPlayFilename></b></a>");
  const auto image = work.path() / kOsdImageFolder / "Play.png";
  // The layout is a regular file but the image it names is a FIFO. The layout still counts as
  // read, so the result is 1, and the play slot stays empty.
  EXPECT_TRUE(testkit::returns_promptly_on_fifo(image, [&] { result = LoadLayout(layout, work.str(), path.string()); }));
  EXPECT_EQ(result, 1);
  EXPECT_FALSE(layout.state_images[kOsdPlay]);
}

TEST(OsdLayout, ImagePathsStayInTheImageFolder) {
  // A plain name is joined under the work folder as Temp/Image/name.
  EXPECT_EQ(OsdImagePath("/w", "Play.png"), "/w/Temp/Image/Play.png");
  // Empty and dot names, anything with a slash, and even a name merely containing two dots all map
  // to the empty string.
  for (const char* bad : {"", ".", "..", "../x.png", "a/b.png", "/etc/passwd", "x..png"}) {
    EXPECT_EQ(OsdImagePath("/w", bad), "") << bad;
  }
}

}  // namespace
}  // namespace qbx::uiengine
