// The dialog on the installed transcoder: real media in, MPEG and MP3 files out.
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include <QCoreApplication>
#include <QTest>
#include <gtest/gtest.h>

#include "platform/com/runtime.h"
#include "testkit/scripted_answers.h"
#include "testkit/media_tools.h"
#include "testkit/program_folder.h"
#include "testkit/temp_dir.h"
#include "tools/offlinetranscode/flowcrate_dlg.h"
#include "tools/offlinetranscode/resource.h"

namespace {

namespace fs = std::filesystem;
using qbx::testkit::media_spans;
using qbx::testkit::probe;
using qbx::testkit::run_ffmpeg;

// Each test gets a fresh program folder, a real transcoder object from the COM runtime, four small
// media files made with ffmpeg, and a dialog that has already been initialised on that media
// folder.
class RealTranscoderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Applied before the transcoder is created and before any file is written under the folder's
    // work path.
    folder_.apply_to_this_process();
    ASSERT_EQ(CoCreateInstance(CLSID_Transcoder, nullptr, CLSCTX_INPROC_SERVER, IID_ITranscoder,
                               reinterpret_cast<void**>(&transcoder_)),
              S_OK);
    media_ = folder_.work() / "media";
    fs::create_directories(media_);
    // Both sources last 3 seconds, which is the length the tests later expect back within 0.2 s.
    const std::string tone = "sine=frequency=440:sample_rate=44100:duration=3";
    const std::string picture = "testsrc=size=320x240:rate=25:duration=3";
    // a.avi has MPEG-4 pictures with MP3 sound, b.wma has sound only, and c.wmv has Windows Media
    // pictures and sound.
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "mpeg4", "-c:a",
                            "libmp3lame", (media_ / "a.avi").string()}));
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", tone, "-c:a", "wmav2", (media_ / "b.wma").string()}));
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", tone, "-c:v", "wmv2", "-c:a", "wmav2",
                            (media_ / "c.wmv").string()}));
    // Its sound ends long before its pictures.
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=8", "-f", "lavfi", "-i",
                            "sine=frequency=440:sample_rate=44100:duration=1", "-c:v", "mpeg4", "-c:a", "libmp3lame",
                            (media_ / "d.avi").string()}));
    // The UI testing state is reset and then enabled for this test; TearDown turns it off again.
    qbx::ui::testing::reset();
    qbx::ui::testing::enable(true);
    dlg_ = std::make_unique<CFlowcrateDlg>(transcoder_, media_.string());
    dlg_->Init();
    // A few event-loop passes let the work queued by Init run before the test body starts.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
  void TearDown() override {
    // The dialog goes first. The transcoder's callback is then cleared before this fixture
    // releases its reference.
    dlg_.reset();
    if (transcoder_) {
      transcoder_->SetCallback(0, nullptr);
      transcoder_->Release();
    }
    qbx::ui::testing::enable(false);
    // Moves the current directory back out to the system temp folder.
    fs::current_path(fs::temp_directory_path());
  }

  // The probed container duration in seconds. It is 0 when the probe has no "format.duration", and
  // atof also gives 0 for text it cannot parse.
  static double seconds(const std::map<std::string, std::string>& p) {
    auto it = p.find("format.duration");
    return it == p.end() ? 0 : std::atof(it->second.c_str());
  }

  qbx::testkit::ProgramFolder folder_;
  fs::path media_;
  ITranscoder* transcoder_ = nullptr;
  std::unique_ptr<CFlowcrateDlg> dlg_;
};

// With "transcode all" checked, Start converts every file. The test waits up to 120 s for d.mpg to
// exist and for the dialog to be back at idle.
TEST_F(RealTranscoderTest, TranscodeAllMakesProgramStreamsAndMp3) {
  // The first file is loaded when the dialog opens, and its 3-second length shows as minutes and
  // seconds.
  ASSERT_EQ(dlg_->LoadedEntry(), 0);
  EXPECT_EQ(dlg_->GetDlgItemText(IDC_DURATION), "Duration: 0 min  3 sec");
  dlg_->CheckDlgButton(IDC_TRANSCODEALL, true);
  dlg_->SendCommand(IDC_START);
  ASSERT_TRUE(QTest::qWaitFor([&] { return fs::exists(media_ / "d.mpg") && dlg_->State() == CFlowcrateDlg::kIdle; },
                              120000));
  for (const char* name : {"a.mpg", "c.mpg"}) {
    const auto p = probe((media_ / name).string());
    EXPECT_EQ(p.count("format.format_name") ? p.at("format.format_name") : "", "mpeg") << name;
    // The pictures and the sound; the DVD navigation packets beside them carry no media.
    std::set<std::string> codecs;
    for (const auto& [k, v] : p) {
      if (!k.ends_with(".codec_name")) continue;
      // For a key "X.codec_name", the sibling "X.codec_type" is looked up, so only video and audio
      // streams add their codec.
      const auto type = p.find(k.substr(0, k.size() - std::string("codec_name").size()) + "codec_type");
      if (type != p.end() && (type->second == "video" || type->second == "audio")) codecs.insert(v);
    }
    EXPECT_EQ(codecs, (std::set<std::string>{"mpeg2video", "mp2"})) << name;
    EXPECT_NEAR(seconds(p), 3.0, 0.2) << name;
  }
  const auto b = probe((media_ / "b.mp3").string());
  EXPECT_EQ(b.count("format.format_name") ? b.at("format.format_name") : "", "mp3");
  EXPECT_NEAR(seconds(b), 3.0, 0.2);
  // Each file whole, to its last picture and sound, the one whose sound ends early too.
  for (const auto& [source, made] :
       {std::pair{"a.avi", "a.mpg"}, {"b.wma", "b.mp3"}, {"c.wmv", "c.mpg"}, {"d.avi", "d.mpg"}}) {
    const auto want = media_spans((media_ / source).string()), got = media_spans((media_ / made).string());
    EXPECT_NEAR(got.video.span, want.video.span, 0.15) << made;
    EXPECT_NEAR(got.audio.span, want.audio.span, 0.1) << made;
    EXPECT_GE(got.video.frames, want.video.frames - 1) << made;
  }
  // The list selection is back on the first entry after the run.
  EXPECT_EQ(dlg_->ListGetCurSel(IDC_FILELIST), 0);
}

// After a stop one second in, a new start must still give a full 3-second a.mpg. LoadedEntry
// reaching 1 shows the dialog has moved past the first file.
TEST_F(RealTranscoderTest, StopAtOneSecondThenStartGivesTheWholeFile) {
  dlg_->SendCommand(IDC_START);
  QTest::qWait(1000);
  dlg_->SendCommand(IDC_STOP);
  dlg_->SendCommand(IDC_START);
  ASSERT_TRUE(QTest::qWaitFor([&] { return dlg_->LoadedEntry() == 1; }, 60000));
  EXPECT_NEAR(seconds(probe((media_ / "a.mpg").string())), 3.0, 0.2);
}

}  // namespace
