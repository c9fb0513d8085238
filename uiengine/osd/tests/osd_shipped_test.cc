// The layout file and images installed with the pages, through the screen encoder: the
// box must get every element in one pack that fits its room.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "platform/base/byte_order.h"
#include "testkit/command.h"
#include "testkit/fake_browser.h"
#include "testkit/temp_dir.h"
#include "uiengine/screen/capture_buffer.h"
#include "uiengine/page/host_duration.h"
#include "uiengine/osd/osd_data.h"
#include "uiengine/osd/osd_renderer.h"
#include "uiengine/screen/screen_encoder.h"
#include "uiengine/screen/screen_update_wire.h"

namespace qbx::uiengine {
namespace {

namespace fs = std::filesystem;
namespace su = screen_update;

class ShippedOsd : public testing::Test {
 protected:
  // Copies every shipped image into Temp/Image and the layout into the work folder root, the same
  // places the renderer tests use.
  void SetUp() override {
    fs::create_directories(work.path() / "Temp" / "Image");
    for (const auto& entry : fs::directory_iterator(OSD_IMAGE_DIR)) {
      fs::copy_file(entry.path(), work.path() / "Temp" / "Image" / entry.path().filename());
    }
    fs::copy_file(OSD_LAYOUT_FILE, work.path() / "OSDGraphicPositions.xml");
    ASSERT_EQ(buffer.Create(kCaptureCapacity, nullptr, 0), 1);
  }
  std::vector<std::uint8_t> Read(std::uint32_t& kind) {
    std::vector<std::uint8_t> bytes(kCaptureCapacity);
    std::uint32_t length = 0;
    kind = buffer.GetBuffer(bytes.data(), &length, nullptr);
    bytes.resize(length);
    return bytes;
  }
  testkit::TempDir work;
  CCaptureBuffer buffer;
};

TEST_F(ShippedOsd, PackBecomesAnOsdBinOfEveryElement) {
  for (std::uint8_t format : {0, 1}) {
    SCOPED_TRACE(format ? "PAL" : "NTSC");
    { EXPECT_EQ(COsdRenderer("", work.str(), &buffer, nullptr, format, -1, 0).BuildImagePack(), 1); }
    std::uint32_t kind = 0;
    const auto pack = Read(kind);
    ASSERT_EQ(kind, kKindOsdPack);
    EXPECT_LT(pack.size(), 2000000u);

    ScreenEncoder encoder;
    encoder.BuildTables();
    // DrawRfbWin returns 0 on success; the message then starts with kPayload header bytes, and its
    // kItemKind byte must say a packed file.
    ASSERT_EQ(encoder.DrawRfbWin(pack, kind), 0);
    const auto message = encoder.Message();
    ASSERT_GT(message.size(), su::osd::kPayload);
    EXPECT_EQ(message[su::osd::kItemKind], su::osd::kPackedFile);
    const fs::path bin = work.path() / "osd.bin";
    {
      std::FILE* f = std::fopen(bin.c_str(), "wb");
      ASSERT_NE(f, nullptr);
      // Only the bytes after the header go to osd.bin, which must stay under 829440 bytes.
      std::fwrite(message.data() + su::osd::kPayload, 1, message.size() - su::osd::kPayload, f);
      std::fclose(f);
    }
    EXPECT_LT(fs::file_size(bin), 829440u);
    // unsquashfs lists the image; one line ending in .osd per element gives 50, the same count the
    // renderer test lists.
    std::istringstream listing(testkit::run_shell("unsquashfs -l '" + bin.string() + "' 2>&1").out);
    int osd_files = 0;
    for (std::string line; std::getline(listing, line);) osd_files += line.ends_with(".osd");
    EXPECT_EQ(osd_files, 50);
  }
}

TEST_F(ShippedOsd, FramesShowTheBarInTheirAlpha) {
  auto* window = new browser::fake::HostWindow(kHostWindowClass, kHostWindowTitle);
  // The window is registered by hand for 600 seconds and released only after the renderer's scope
  // ends.
  window->SetUserData(600);
  browser::register_window(window);
  {
    COsdRenderer osd("/media/Film.mpg", work.str(), &buffer, nullptr, 0, -1, 0);
    osd.play_state = 0;
    osd.UpdateProgress(300, 600);
    std::uint32_t kind = 0;
    const auto frame = Read(kind);
    ASSERT_EQ(frame.size(), 720u * 576 * 4);
    // In the alpha bytes, row 100 is clear, row 460 carries the shipped bar's 170, and row 430 is
    // opaque where progress is drawn.
    EXPECT_EQ(frame[(100 * 720 + 10) * 4 + 3], 0);    // above the bar
    EXPECT_EQ(frame[(460 * 720 + 10) * 4 + 3], 170);  // the bar
    EXPECT_EQ(frame[(430 * 720 + 300) * 4 + 3], 255); // the progress so far
  }
  browser::unregister_window(window);
  window->Release();
}

}  // namespace
}  // namespace qbx::uiengine
