/*
 * Drives COsdRenderer against a real CCaptureBuffer in a temporary work folder, then reads back
 * what it stored and checks pixels or pack entries. SetUp writes the starting images and creates
 * the buffer. Layout writes the positions file before Make builds a renderer on that folder and
 * buffer. Mark and Marked leave a 4-byte sentinel so a test can tell whether a call stored
 * anything at all. Ink, Alpha and Records decode what Read returns: frames as rows of kW pixels of
 * 4 bytes, packs as a header followed by entries. FakeHost publishes a duration through a window
 * that GetHostDurationSeconds finds by class and title.
 */
#include "uiengine/osd/osd_renderer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/base/byte_order.h"
#include "testkit/fake_browser.h"
#include "testkit/temp_dir.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/page/host_duration.h"
#include "uiengine/osd/osd_data.h"

namespace qbx::uiengine {
namespace {

constexpr int kW = 720;
constexpr int kH = 576;
// Equals kW * kH * 4 = 720 * 576 * 4, the byte size of a full frame as the tests assert it.
constexpr std::size_t kFrame = 1658880;

// The host program's window, publishing the playing item's duration.
class FakeHost {
 public:
  // Registers under the same class and title that GetHostDurationSeconds searches for, with the
  // seconds as the window's user data, so that lookup succeeds while this object lives.
  explicit FakeHost(std::intptr_t seconds) : window_(new browser::fake::HostWindow(kHostWindowClass, kHostWindowTitle)) {
    window_->SetUserData(seconds);
    browser::register_window(window_);
  }
  // Unregisters first, so the lookup can no longer find the window before the test's reference is
  // dropped.
  ~FakeHost() {
    browser::unregister_window(window_);
    window_->Release();
  }

 private:
  browser::fake::HostWindow* window_;
};

// One read of the capture buffer: kind is what GetBuffer returned, and bytes is trimmed to the
// length it reported.
struct Item {
  std::uint32_t kind = 0;
  std::vector<std::uint8_t> bytes;
};

// With all four fields at -1 nothing was found, which the tests check through left == -1.
struct Box {
  int left = -1, top = -1, right = -1, bottom = -1;  // inclusive; -1 when empty
  bool operator==(const Box&) const = default;
};
std::ostream& operator<<(std::ostream& o, const Box& b) {
  return o << '(' << b.left << ',' << b.top << ")-(" << b.right << ',' << b.bottom << ')';
}

// at is an offset into the whole item, pointing just past the entry's header at its pixel bytes.
struct Record {
  std::string name;
  int x, y, width, height;
  std::size_t at;  // of the pixels in the item
};

// Appends w * h pixels, each the four bytes in argument order; Solid(40, 20, ...) gives 3200
// bytes.
gdi::Image Solid(int w, int h, std::uint8_t b, std::uint8_t g, std::uint8_t r, std::uint8_t a) {
  gdi::Image i{w, h, {}};
  i.pixels.reserve(static_cast<std::size_t>(w) * h * 4);
  for (int n = 0; n < w * h; ++n) i.pixels.insert(i.pixels.end(), {b, g, r, a});
  return i;
}

class OsdRendererTest : public testing::Test {
 protected:
  // Every test starts from the same three images in Temp/Image under the work folder; a test may
  // overwrite them before it calls Make.
  void SetUp() override {
    std::filesystem::create_directories(images());
    // The bar is a grey strip over the two top rows, so that everything else a frame
    // holds was drawn by the renderer.
    gdi::Image bar = Solid(kW, kH, 0, 0, 0, 0);
    // 720 * 2 * 4 = 5760 bytes, which sets all four bytes of every pixel in rows 0 and 1; the
    // remaining rows stay all zero.
    std::fill_n(bar.pixels.begin(), kW * 2 * 4, 0x80);
    SaveImage("StarterBar.png", bar);
    SaveImage("StarterBarPAL.png", bar);
    SaveImage("Play.png", Solid(40, 20, 255, 0, 0, 255));
    // The buffer must exist before any renderer writes to it; Create returns 1 on success.
    ASSERT_EQ(buffer.Create(kCaptureCapacity, nullptr, 0), 1);
  }
  std::filesystem::path images() const { return work.path() / "Temp" / "Image"; }
  void SaveImage(const char* name, const gdi::Image& image) {
    ASSERT_TRUE(gdi::save_png((images() / name).string(), image));
  }
  // Tests call this before Make so that the renderer built next is given these positions.
  void Layout(const std::string& values) {
    testkit::write_file(work.path() / "OSDGraphicPositions.xml", "<OSD><Positions>" + values + "</Positions></OSD>");
  }
  // The defaults give a path with a file name, format 0, volume -1 (none) and mute 0 (none);
  // work.str() points the renderer at the fixture's images and layout.
  std::unique_ptr<COsdRenderer> Make(const std::string& media = "/media/films/Film One.mpg", std::uint8_t format = 0,
                                     int volume = -1, int mute = 0) {
    return std::make_unique<COsdRenderer>(media, work.str(), &buffer, nullptr, format, volume, mute);
  }
  // The vector is sized to the whole capacity so that any stored item fits, then cut to the length
  // GetBuffer reported.
  Item Read() {
    Item item;
    item.bytes.resize(kCaptureCapacity);
    std::uint32_t length = 0;
    item.kind = buffer.GetBuffer(item.bytes.data(), &length, nullptr);
    item.bytes.resize(length);
    return item;
  }
  // Something to tell "nothing stored" from a store.
  void Mark() {
    const std::uint8_t mark[] = {'m', 'a', 'r', 'k'};
    // Stores four bytes of kind kKindEmpty; if the renderer stores nothing afterwards, the next
    // Read still sees exactly this.
    buffer.SetBuffer(mark, 4, 0, 0, 0, 0, kKindEmpty);
  }
  bool Marked() {
    Item item = Read();
    // Both the kind and the 4-byte length must match; any item the renderer stores replaces the
    // mark and makes this false.
    return item.kind == kKindEmpty && item.bytes.size() == 4;
  }

  testkit::TempDir work;
  CCaptureBuffer buffer;
};

// Non-zero pixels in rows first_row to last_row of a frame, the bar's strip left out.
Box Ink(const std::vector<std::uint8_t>& f, int first_row = 2, int last_row = kH - 1, int first_col = 0,
        int last_col = kW - 1) {
  Box b;
  // The row count comes from the size, so a half frame of kFrame / 2 bytes is scanned over 829440
  // / 2880 = 288 rows only.
  const int rows = static_cast<int>(f.size() / (kW * 4));
  // The first row is held at 2 or more, so the bar's grey strip never counts as ink; the last row
  // is held inside the frame.
  for (int y = std::max(first_row, 2); y <= std::min(last_row, rows - 1); ++y) {
    for (int x = first_col; x <= last_col; ++x) {
      const std::uint8_t* p = f.data() + (static_cast<std::size_t>(y) * kW + x) * 4;
      // A pixel counts as ink when any of its four bytes is non-zero, alpha included.
      if ((p[0] | p[1] | p[2] | p[3]) == 0) continue;
      if (b.left < 0 || x < b.left) b.left = x;
      if (x > b.right) b.right = x;
      // Rows are scanned top down, so the first hit fixes top and every later hit moves bottom.
      if (b.top < 0) b.top = y;
      b.bottom = y;
    }
  }
  return b;
}

std::uint8_t Alpha(const std::vector<std::uint8_t>& f, int x, int y) {
  // Byte 3 of the pixel at (x, y) in a full-width frame.
  return f[(static_cast<std::size_t>(y) * kW + x) * 4 + 3];
}

std::vector<Record> Records(const std::vector<std::uint8_t>& item, std::size_t end) {
  namespace oe = osd_entry;
  std::vector<Record> out;
  // The walk starts at kOsdFirstEntry and goes on while a whole header fits before end; a caller
  // passes a smaller end to keep a trailer from being read as an entry.
  for (std::size_t at = kOsdFirstEntry; at + oe::kHeaderSize <= end;) {
    Record r;
    for (std::size_t i = 0; i < oe::kNameUnits; ++i) {
      const auto unit = base::get_le16(item.data() + at + oe::kName + 2 * i);
      // A name is at most kNameUnits little-endian 16-bit units and ends early at a zero unit;
      // each unit is cut to a char.
      if (unit == 0) break;
      r.name.push_back(static_cast<char>(unit));
    }
    r.x = base::get_le16(item.data() + at + oe::kX);
    r.y = base::get_le16(item.data() + at + oe::kY);
    r.width = base::get_le16(item.data() + at + oe::kWidth);
    r.height = base::get_le16(item.data() + at + oe::kHeight);
    const std::size_t pixels = base::get_le32(item.data() + at + oe::kPixelLength);
    // An entry's pixel length must be exactly width * height * 4, so a 40 by 20 entry carries 3200
    // bytes.
    EXPECT_EQ(pixels, static_cast<std::size_t>(r.width) * r.height * 4) << r.name;
    r.at = at + oe::kHeaderSize;
    // The next entry starts right after this one's pixels; EXPECT_LE flags an entry running past
    // end, and the loop condition then stops the walk.
    at = r.at + pixels;
    EXPECT_LE(at, end) << r.name;
    out.push_back(r);
  }
  return out;
}

// A first frame is full size and kind kKindOsdFrame, keeps the bar's grey at byte 0, and starts
// the title near x 248 in rows 386 to 410.
TEST_F(OsdRendererTest, FrameCoversTheScreenAndDestructionClearsIt) {
  auto osd = Make();
  osd->DrawFrame();
  Item frame = Read();
  EXPECT_EQ(frame.kind, kKindOsdFrame);
  ASSERT_EQ(frame.bytes.size(), kFrame);
  EXPECT_EQ(frame.bytes[0], 0x80);                   // the starter bar
  const Box title = Ink(frame.bytes, 386, 410, 248, 719);  // the file's name
  EXPECT_GE(title.left, 248);
  EXPECT_LE(title.left, 252);
  EXPECT_TRUE(osd->shown());
  // Destruction stores an all-zero full frame of the same kind, since no builder ran on this
  // renderer.
  osd.reset();
  Item cleared = Read();
  EXPECT_EQ(cleared.kind, kKindOsdFrame);
  EXPECT_EQ(cleared.bytes, std::vector<std::uint8_t>(kFrame, 0));

  // A starter bar of another size is drawn from the top-left corner, clipped.
  SaveImage("StarterBar.png", Solid(800, 10, 1, 2, 3, 255));
  osd = Make();
  osd->DrawFrame();
  frame = Read();
  ASSERT_EQ(frame.bytes.size(), kFrame);
  EXPECT_EQ(frame.bytes[(9 * kW + 719) * 4 + 3], 255);
  EXPECT_EQ(Ink(frame.bytes, 10, 380).left, -1);
}

TEST_F(OsdRendererTest, ProgressRedrawsOnlyWhenItsValueChanges) {
  Layout("<TimePositionY>500</TimePositionY>");
  auto osd = Make();
  Mark();
  // A duration of 0 stores nothing at all, so the mark survives.
  osd->UpdateProgress(5, 0);  // no duration: nothing to show
  EXPECT_TRUE(Marked());

  // No host: the value counts percent and there is no time text.
  osd->UpdateProgress(10, 1000);
  Item one = Read();
  ASSERT_EQ(one.bytes.size(), kFrame);
  EXPECT_EQ(Ink(one.bytes, 480, 540).left, -1);
  Mark();
  // With duration 1000 and no host, 10 gives 1 percent and 19 still truncates to 1, so nothing is
  // stored; 20 gives 2 and a frame is stored.
  osd->UpdateProgress(19, 1000);
  EXPECT_TRUE(Marked());
  osd->UpdateProgress(20, 1000);
  EXPECT_EQ(Read().kind, kKindOsdFrame);

  // Positions outside the item are held to its ends.
  osd->UpdateProgress(5000, 1000);
  const Box full = Ink(Read().bytes, 430, 450);
  osd->UpdateProgress(-5000, 1000);
  const Box none = Ink(Read().bytes, 430, 450);
  EXPECT_LE(full.right, 229 + 425 + 6);
  EXPECT_GT(full.right, 229 + 425);
  EXPECT_EQ(none.left, full.left);

  // With the host's duration the value counts seconds.
  FakeHost host(3600);
  auto timed = Make();
  // With the host window present, 1000 counts as one second; 1999 truncates to the same second, so
  // no new frame is stored.
  timed->UpdateProgress(1000, 3600 * 1000);  // one second
  EXPECT_EQ(Read().kind, kKindOsdFrame);
  Mark();
  timed->UpdateProgress(1999, 3600 * 1000);
  EXPECT_TRUE(Marked());
  timed.reset();
  osd.reset();
}

TEST_F(OsdRendererTest, TimeTextFormsAndStaysLeftOfTheBarsEnd) {
  Layout("<TimePositionY>500</TimePositionY><DurationPositionY>560</DurationPositionY>");
  FakeHost host(7200);
  auto font = gdi::TextFont::create("Tahoma", 14, true);
  ASSERT_TRUE(font);
  // Each case draws its expected text with the same font, colour and origin on an empty canvas and
  // compares the band of rows 480 to 549 byte for byte.
  struct Case {
    std::int64_t position;
    const char* text;
    int x;
  } cases[] = {
      {3600, "60:00", 229 + 212},     // sixty minutes in the short form
      {3601, "01:00:01", 229 + 212},  // then hours
      {7200, "02:00:00", 229 + 400},  // never further right than the bar's end less 25
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto osd = Make();
    osd->UpdateProgress(c.position, 7200);
    Item frame = Read();
    ASSERT_EQ(frame.bytes.size(), kFrame);
    auto expected = gdi::Canvas::create(kW, kH);
    expected->draw_text(c.text, *font, gdi::argb(255, 255, 216, 0), c.x, 500);
    const auto want = expected->read_pixels();
    // Byte offsets of rows 480 and 550: 480 * 720 * 4 = 1382400 and 550 * 720 * 4 = 1584000.
    const std::size_t from = std::size_t{480} * kW * 4, to = std::size_t{550} * kW * 4;
    EXPECT_TRUE(std::equal(frame.bytes.begin() + from, frame.bytes.begin() + to, want.begin() + from));
    // The expected band must hold ink, so the equality cannot pass on two blank bands.
    EXPECT_NE(Ink(want, 480, 550).left, -1);
  }
}

TEST_F(OsdRendererTest, VolumeLevelsAndMuteWithoutATitle) {
  std::vector<std::uint8_t> frames[3];
  const int levels[] = {0, 14, 20};
  for (int i = 0; i < 3; ++i) {
    // An empty media path, levels 0, 14 and 20, and mute 1 in every case.
    auto osd = Make("", 0, levels[i], 1);
    osd->DrawFrame();
    frames[i] = Read().bytes;
    ASSERT_EQ(frames[i].size(), kFrame);
  }
  EXPECT_EQ(frames[0][0], 0);  // no starter bar without a title
  // The bar is drawn 10 wide along its 3-pixel-high path; the track 1 wide.
  EXPECT_EQ(Alpha(frames[0], 229 + 300, 427), 255);
  EXPECT_EQ(Alpha(frames[1], 229 + 300, 427), 0);
  EXPECT_EQ(Alpha(frames[1], 229 + 2, 427), 255);  // the shortest bar
  // Under the bar, the 1-pixel track still shows at x 529 in rows 429 to 434 for level 14.
  EXPECT_EQ(Ink(frames[1], 429, 434, 229 + 300, 229 + 300).left, 229 + 300);  // its track
  EXPECT_EQ(frames[1], frames[2]);  // a level above 14 is 14
  // Volume title and the mute text.
  EXPECT_NE(Ink(frames[0], 420, 440, 129, 200).left, -1);
  // The mute text is the ink in rows 2 to 60, starting between x 59 and x 62.
  const Box mute = Ink(frames[0], 2, 60);
  EXPECT_GE(mute.left, 59);
  EXPECT_LE(mute.left, 62);
}

TEST_F(OsdRendererTest, CaptionHalvesTheFrameUntilTheFrameThatRemovesIt) {
  auto osd = Make();
  // A caption stores only half a frame (kFrame / 2 bytes, 288 rows), with ink from row 26.
  osd->SetCaption("Hello");
  Item with = Read();
  ASSERT_EQ(with.bytes.size(), kFrame / 2);
  EXPECT_NE(Ink(with.bytes, 26, 80, 59, 200).left, -1);
  // An empty caption stores one more half frame, this time blank, and the next DrawFrame goes back
  // to full size.
  osd->SetCaption("");
  Item removing = Read();
  ASSERT_EQ(removing.bytes.size(), kFrame / 2);
  EXPECT_EQ(Ink(removing.bytes, 2, 80).left, -1);
  osd->DrawFrame();
  EXPECT_EQ(Read().bytes.size(), kFrame);
}

TEST_F(OsdRendererTest, PalMovesEverythingDown) {
  FakeHost host(100);
  Box boxes[2];
  for (std::uint8_t format : {0, 1}) {
    auto osd = Make("/m/Film.mpg", format, 3, 1);
    // play_state is a public field and must be set before the update that draws it.
    osd->play_state = 0;
    osd->UpdateProgress(50, 100);
    boxes[format] = Ink(Read().bytes);
  }
  EXPECT_NE(boxes[0].top, -1);
  // Format 1 moves the whole drawing 100 rows down and leaves its columns unchanged.
  EXPECT_EQ(boxes[1], (Box{boxes[0].left, boxes[0].top + 100, boxes[0].right, boxes[0].bottom + 100}));
}

TEST_F(OsdRendererTest, NothingWithoutAStarterBar) {
  std::filesystem::remove(images() / "StarterBar.png");
  FakeHost host(10);
  Mark();
  {
    auto osd = Make();
    osd->DrawFrame();
    EXPECT_TRUE(Marked());
    // Both builders return 0 when there is no bar, and the mark is still there after each call.
    EXPECT_EQ(osd->BuildImagePack(), 0);
    EXPECT_EQ(osd->BuildCurrentFileRecord(), 0);
    EXPECT_TRUE(Marked());
  }
  // The destructor does not clear either, because builders were called on this renderer.
  EXPECT_TRUE(Marked());  // a builder ran: no clear
}

TEST_F(OsdRendererTest, ImagePackHoldsEveryElementInsideTheCanvas) {
  // A screen-sized starter bar leaves room for the rest only with bars this thin.
  Layout("<PlayStateX>631</PlayStateX><ProgressLength>400</ProgressLength><ProgressBarWidth>2</ProgressBarWidth>"
         "<VolumeTitle/>");
  // Half-transparent 16 by 16 images for the three play states the fixture leaves out.
  for (const char* name : {"Pause.png", "FF.png", "RW.png"}) SaveImage(name, Solid(16, 16, 0, 255, 0, 128));
  Mark();
  {
    auto osd = Make("");
    EXPECT_EQ(osd->BuildImagePack(), 1);
  }
  Item pack = Read();  // and no clear after the builder
  ASSERT_EQ(pack.kind, kKindOsdPack);
  ASSERT_GE(pack.bytes.size(), kOsdFirstEntry);
  // The first little-endian 32-bit word of a pack is its total length in bytes.
  EXPECT_EQ(base::get_le32(pack.bytes.data()), pack.bytes.size());
  EXPECT_LE(pack.bytes.size(), 2000000u);
  const auto records = Records(pack.bytes, pack.bytes.size());

  // The expected order counts 5 + 15 * 2 + 5 + 9 + 1 = 50 entries: bar, play states, volume pairs
  // with NB first, then progress, mute, digits and colon.
  std::vector<std::string> want = {"StarterBar", "Play", "Pause", "FF", "RW"};
  for (int l = 0; l <= 14; ++l) {
    want.push_back("Volume" + std::to_string(l) + "NB");
    want.push_back("Volume" + std::to_string(l));
  }
  for (const char* n : {"ProgressHi", "ProgressLo", "Mute_Off", "Mute_On", "Char_0"}) want.push_back(n);
  for (int n = 1; n <= 9; ++n) want.push_back("Char_" + std::to_string(n));
  want.push_back("Colon");
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.name);
  EXPECT_EQ(names, want);

  int char_width = -1;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const Record& r = records[i];
    SCOPED_TRACE(r.name);
    // Every x and width must be even, so PlayStateX 631 comes out as x 630.
    EXPECT_EQ(r.x % 2, 0);
    EXPECT_EQ(r.width % 2, 0);
    EXPECT_LE(r.x + r.width, kW);
    EXPECT_LE(r.y + r.height, kH);
    if (r.name == "Play") {
      EXPECT_EQ((std::vector{r.x, r.y, r.width, r.height}), (std::vector{630, 380, 40, 20}));
    }
    if (r.name.starts_with("Progress")) {
      EXPECT_EQ(r.width, 2);
    }
    if (r.name.starts_with("Char")) {
      if (char_width < 0) char_width = r.width;
      EXPECT_EQ(r.width, char_width);
    }
    if (r.name.starts_with("Volume") && !r.name.ends_with("NB")) {
      // Each Volume entry comes right after its NB twin in the order above and must share its box.
      const Record& nb = records[i - 1];
      EXPECT_EQ((std::vector{r.x, r.y, r.width, r.height}), (std::vector{nb.x, nb.y, nb.width, nb.height}));
    }
  }
  EXPECT_GT(char_width, 0);
  // The first entry, the bar, spans the whole 720 by 576 canvas.
  EXPECT_EQ((std::vector{records[0].x, records[0].y, records[0].width, records[0].height}),
            (std::vector{0, 0, kW, kH}));
}

TEST_F(OsdRendererTest, PackCutOutsAreClippedAndLeftOutWhenTooLarge) {
  struct Case {
    int play_x, play_y;
    int x, y, width, height;
  } cases[] = {{700, 380, 700, 380, 20, 20}, {-9, -5, 0, 0, 30, 15}, {631, 570, 630, 570, 40, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.play_x);
    Layout("<PlayStateX>" + std::to_string(c.play_x) + "</PlayStateX><PlayStateY>" + std::to_string(c.play_y) +
           "</PlayStateY>");
    Make("")->BuildImagePack();
    Item pack = Read();
    const auto records = Records(pack.bytes, pack.bytes.size());
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records[1].name, "Play");
    EXPECT_EQ((std::vector{records[1].x, records[1].y, records[1].width, records[1].height}),
              (std::vector{c.x, c.y, c.width, c.height}));
  }

  // An opaque starter bar and a screen-sized play image cannot both fit.
  Layout("<PlayStateX>0</PlayStateX><PlayStateY>0</PlayStateY>");
  SaveImage("StarterBar.png", Solid(kW, kH, 9, 9, 9, 255));
  SaveImage("Play.png", Solid(kW, kH, 255, 0, 0, 255));
  Make("")->BuildImagePack();
  Item pack = Read();
  EXPECT_EQ(base::get_le32(pack.bytes.data()), pack.bytes.size());
  EXPECT_LE(pack.bytes.size(), 2000000u);
  const auto records = Records(pack.bytes, pack.bytes.size());
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.front().name, "StarterBar");
  // Play is left out, so Volume0NB follows the bar directly and Colon still ends the list.
  EXPECT_EQ(records[1].name, "Volume0NB");
  EXPECT_EQ(records.back().name, "Colon");
}

TEST_F(OsdRendererTest, CurrentFileRecordCarriesTheTitleAndTheHostsDuration) {
  FakeHost host(754);
  {
    auto osd = Make("/media/films/Film One.mpg");
    EXPECT_EQ(osd->BuildCurrentFileRecord(), 1);
  }
  Item item = Read();
  ASSERT_EQ(item.kind, kKindCurrentFile);
  ASSERT_GE(item.bytes.size(), kOsdFirstEntry + osd_entry::kHeaderSize + kOsdDurationSize);
  EXPECT_EQ(base::get_le32(item.bytes.data()), item.bytes.size());
  // The end is set before the duration trailer, so Records finds exactly one entry.
  const auto records = Records(item.bytes, item.bytes.size() - kOsdDurationSize);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "CurFile");
  EXPECT_GE(records[0].x, 248);
  EXPECT_LE(records[0].x, 252);
  EXPECT_GT(records[0].width, 40);
  // The last 4 bytes hold the host's seconds, 754, as a little-endian 32-bit value.
  EXPECT_EQ(base::get_le32(item.bytes.data() + item.bytes.size() - 4), 754u);

  // An empty title stores nothing, and the builder does not clear either.
  Mark();
  { EXPECT_EQ(Make("")->BuildCurrentFileRecord(), 0); }
  EXPECT_TRUE(Marked());
}

}  // namespace
}  // namespace qbx::uiengine
