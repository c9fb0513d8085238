// graphtool against the installed zelmux: files in, a program stream out, read back by
// ffprobe; calls by name on the filter and its pages; and the subtitle file splitter.
#include <gtest/gtest.h>
#include <stdio.h>

#include <fstream>

#include "outside/standins/graphtool/pes_split.h"
#include "testkit/command.h"
#include "testkit/media_tools.h"
#include "testkit/program_folder.h"
#include "testkit/running_program.h"
#include "testkit/screen.h"

#include <QImage>

namespace graphtool {
namespace {

using namespace std::chrono_literals;

using qbx::testkit::Ran;

// Runs graphtool to the end within 120 s and returns its exit code and output.
Ran graphtool(const qbx::testkit::ProgramFolder& folder, std::vector<std::string> args) {
  return qbx::testkit::run_to_end(folder, "graphtool", std::move(args), 120s);
}

class Graphtool : public ::testing::Test {
 protected:
  // Made once for the suite: 4 s of 352x288 MPEG-2 video at 25 pictures per second with 12-picture
  // GOPs and two B pictures, 4 s of a 440 Hz mp2 tone, and a subtitle file.
  static void SetUpTestSuite() {
    media_ = new qbx::testkit::TempDir();
    const std::string d = media_->str();
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=352x288:rate=25", "-t", "4", "-c:v",
                                          "mpeg2video", "-g", "12", "-bf", "2", d + "/v.m2v"}));
    ASSERT_TRUE(qbx::testkit::run_ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:a",
                                          "mp2", "-b:a", "192k", d + "/a.mp2"}));
    // Subpicture packets (2x2 pixels), one after another, with a little junk between.
    std::vector<uint8_t> subs;
    for (int i = 0; i < 3; ++i) {
      const uint8_t spu[] = {0x00, 30, 0x00, 6, 0x90, 0x90, 0x00, 0x00, 0x00, 6, 0x01, 0x03, 0x32, 0x10, 0x04,
                             0xFF, 0xF0, 0x05, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x06, 0x00, 0x04, 0x00, 0x05, 0xFF};
      // A private stream 1 PES header whose two length bytes are still zero. Its payload is the
      // fixed spu bytes.
      std::vector<uint8_t> pkt = {0x00, 0x00, 0x01, 0xBD, 0, 0, 0x85, 0x80, 0x05, 0x21, 0x00, 0x01, 0x00, 0x01, 0x20};
      pkt.insert(pkt.end(), spu, spu + sizeof spu);
      // The length counts what follows the six bytes of start code and length. The header is 15
      // bytes and spu 30, so the total is 45 and the length is 39, which fits the low byte.
      pkt[5] = static_cast<uint8_t>(pkt.size() - 6);
      subs.insert(subs.end(), pkt.begin(), pkt.end());
      subs.push_back(0x47);
    }
    std::ofstream(d + "/subs.pes", std::ios::binary).write(reinterpret_cast<const char*>(subs.data()), long(subs.size()));
  }
  static void TearDownTestSuite() { delete media_; }
  static std::string media(const char* name) { return media_->str() + "/" + name; }
  static qbx::testkit::TempDir* media_;
};
qbx::testkit::TempDir* Graphtool::media_ = nullptr;

// For each row, the output must be whole packs, carry 100 video frames (4 s at 25), contain mp2
// only when audio was given, and decode in ffmpeg without errors.
TEST_F(Graphtool, MuxesFilesIntoAProgramStream) {
  qbx::testkit::ProgramFolder folder;
  struct {
    std::vector<std::string> args;
    size_t pack;
    bool audio;
  } rows[] = {
      {{"mux", media("v.m2v"), media("a.mp2"), "OUT"}, 2048, true},
      {{"mux", "--pes", "--packet-size", "2324", media("v.m2v"), media("a.mp2"), media("subs.pes"), "OUT"}, 2324, true},
      {{"mux", media("v.m2v"), "OUT"}, 2048, false},
  };
  for (auto& r : rows) {
    // Every row writes the same file, which replaces the "OUT" placeholder at the end of its
    // arguments.
    const std::string out = (folder.work() / "out.mpg").string();
    std::filesystem::create_directories(folder.work());
    r.args.back() = out;
    const Ran ran = graphtool(folder, r.args);
    ASSERT_EQ(ran.code, 0) << ran.out;
    EXPECT_NE(ran.out.find("CoCreateInstance 0x00000000"), std::string::npos) << ran.out;
    const auto size = std::filesystem::file_size(out);
    EXPECT_GT(size, 0u);
    // The size must be a multiple of the pack size: 2048 when none is asked for, 2324 with
    // --packet-size 2324.
    EXPECT_EQ(size % r.pack, 0u);
    const std::string frames = qbx::testkit::run_shell(
        "ffprobe -v error -select_streams v -count_frames -show_entries stream=nb_read_frames -of csv=p=0 " + out).out;
    // The comma after 100 makes the count exact, so a count such as 1000 cannot match.
    EXPECT_EQ(frames.substr(0, 4), "100,") << frames;
    const std::string streams =
        qbx::testkit::run_shell("ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " + out).out;
    EXPECT_EQ(streams.find("mp2") != std::string::npos, r.audio) << streams;
    EXPECT_EQ(qbx::testkit::run_shell("ffmpeg -v error -i " + out + " -f null - 2>&1").out, "");
  }
}

// Names methods on the muxer class and then on its two property pages. SetPacketSize=1024 is
// refused while 2324 is accepted and read back.
TEST_F(Graphtool, CallsByName) {
  qbx::testkit::ProgramFolder folder;
  const std::string mux = "{1D94B163-4DC8-41BA-8554-90A6EE392271}";
  Ran r = graphtool(folder, {"call", mux, "GetPacketSize", "SetPacketSize=1024", "SetPacketSize=2324", "GetPacketSize",
                             "GetFilterState", "GetPages"});
  EXPECT_EQ(r.code, 2);  // one call failed
  EXPECT_EQ(r.out,
            "CoCreateInstance 0x00000000\n"
            "GetPacketSize 0x00000000 2048\n"
            "SetPacketSize 0x8000FFFF\n"
            "SetPacketSize 0x00000000\n"
            "GetPacketSize 0x00000000 2324\n"
            "GetFilterState 0x00000000 0\n"
            "GetPages 0x00000000 {988C8A36-B51A-4E39-8320-0C05994ACB93} {621EBD8E-D4F8-4894-B257-E2AE4F681AE9}\n");
  // On the first page, init lists the controls, click=1001 checks the 2324-byte choice, and apply
  // passes it on, as the GetPacketSize 2324 printed after apply shows.
  r = graphtool(folder, {"call", "{988C8A36-B51A-4E39-8320-0C05994ACB93}", "init", "click=1001", "apply"});
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("init 0x00000000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  control -1 \" MPEG2 Packsize \" unchecked\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  control 1000 \"Sync stream / correct errors\" unchecked hidden disabled\n"),
            std::string::npos);
  EXPECT_NE(r.out.find("  control 1002 \"2048 Bytes DVD\" checked\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("click 0x00000000 1\n  control -1"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("apply 0x00000000\nGetPacketSize 0x00000000 2324\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("  control 1001 \"2324 Bytes (S)VCD\" checked\n"), std::string::npos) << r.out;
  r = graphtool(folder, {"call", "{621EBD8E-D4F8-4894-B257-E2AE4F681AE9}", "init"});
  EXPECT_NE(r.out.find("\"V 1.0.4\""), std::string::npos) << r.out;
  // An unregistered class id stops at CoCreateInstance, so the call after it prints nothing.
  r = graphtool(folder, {"call", "{00000000-1111-2222-3333-444444444444}", "GetPacketSize"});
  EXPECT_EQ(r.out, "CoCreateInstance 0x80040154\n");
  // A word that is not a class id is refused with code 1.
  EXPECT_EQ(graphtool(folder, {"call", "not-a-clsid"}).code, 1);
}

// Needs an X server. Under Xvfb the frame shows both pages, is saved as a PNG larger than 200x150
// and closes, so the run exits 0.
TEST_F(Graphtool, PagesShowInAFrameOnAScreen) {
  qbx::testkit::Xvfb screen;
  if (screen.display().empty()) GTEST_SKIP() << "no Xvfb";
  qbx::testkit::ProgramFolder folder;
  const std::string shot = media_->str() + "/mux_pages.png";
  qbx::testkit::StartOptions options;
  options.args = {"pages", "{1D94B163-4DC8-41BA-8554-90A6EE392271}", "--shot", shot};
  options.env = {{"DISPLAY", screen.display()}, {"QT_QPA_PLATFORM", "xcb"}};
  qbx::testkit::RunningProgram p(folder, "graphtool", options);
  const auto code = p.wait_exit(120s);
  EXPECT_EQ(code.value_or(-1), 0) << p.out();
  EXPECT_EQ(p.out(),
            "CoCreateInstance 0x00000000\n"
            "pages 0x00000000 2\n"
            "page Muxer properties\n"
            "page About\n"
            "shot " + shot + "\n"
            "frame 0x00000000\n");
  const QImage image(QString::fromStdString(shot));
  EXPECT_GT(image.width(), 200);
  EXPECT_GT(image.height(), 150);
  // Without a display the frame, which waits for a person, is refused.
  qbx::testkit::StartOptions headless;
  headless.args = {"pages", "{1D94B163-4DC8-41BA-8554-90A6EE392271}"};
  headless.env = {{"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}};
  qbx::testkit::RunningProgram refused(folder, "graphtool", headless);
  EXPECT_EQ(refused.wait_exit(120s).value_or(-1), 1);
}

// One junk byte, then a packet, then a packet whose length field is 0. Only the first packet is
// returned, and splitting stops at the zero length.
TEST(PesSplit, CutsPacketsAndSkipsJunk) {
  const std::vector<uint8_t> b = {0x47, 0x00, 0x00, 0x01, 0xBD, 0x00, 0x02, 0xAA, 0xBB,  // packet at 1
                                  0x00, 0x00, 0x01, 0xE0, 0x00, 0x00,                    // length 0: ends
                                  0x00, 0x00, 0x01, 0xBD, 0x00, 0x01, 0xCC};
  auto spans = split_pes(b.data(), b.size());
  ASSERT_EQ(spans.size(), 1u);
  EXPECT_EQ(spans[0].offset, 1u);
  // Six bytes of start code and length, plus the two payload bytes that the length field declares.
  EXPECT_EQ(spans[0].size, 8u);
  const std::vector<uint8_t> cut = {0x00, 0x00, 0x01, 0xBD, 0x00, 0x09, 0x01};  // runs past the end
  EXPECT_TRUE(split_pes(cut.data(), cut.size()).empty());
  // A packet whose declared 9 bytes run past the buffer gives nothing, as do 3 bytes that cannot
  // even hold a header.
  EXPECT_TRUE(split_pes(cut.data(), 3).empty());
}

}  // namespace
}  // namespace graphtool
