/*
 * Tests how transcode settings are read from a registry kept in a temporary folder for each test:
 * the fixture points QBX_REGISTRY there, helpers write raw values through the registry API, and
 * each test calls a loader and compares fields. The cases cover the defaults with no keys, how
 * values of other types and sizes are taken, that every load reads the registry afresh, where the
 * processor clock comes from, and how encoder keys replace a caller's defaults. A last test pins
 * the numeric values of the transcode error codes.
 */
#include "transcoder/transcode_settings.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <vector>

#include "platform/sys/registry.h"
#include "testkit/temp_dir.h"
#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {
namespace {

using namespace qbx::codecs;

constexpr const char* kFile = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File";

class SettingsTest : public ::testing::Test {
 protected:
  // Each test object gets its own TempDir, so the registry it points to starts empty; the
  // overwrite flag 1 replaces any earlier setting.
  void SetUp() override { ::setenv("QBX_REGISTRY", (dir_.str() + "/registry").c_str(), 1); }
  void TearDown() override { ::unsetenv("QBX_REGISTRY"); }
  static void set(const char* key, const char* name, DWORD type, const std::vector<unsigned char>& data) {
    HKEY k;
    ASSERT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueEx(k, name, 0, type, data.data(), DWORD(data.size())), ERROR_SUCCESS);
    RegCloseKey(k);
  }
  // Writes the four bytes low first, as a REG_DWORD is stored: 1000 (0x3E8) becomes E8 03 00 00.
  static void set_dword(const char* key, const char* name, DWORD v) {
    set(key, name, REG_DWORD, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
  }
  std::string missing() const { return dir_.str() + "/missing"; }
  qbx::testkit::TempDir dir_;
};

TEST_F(SettingsTest, DefaultsWithNoKeys) {
  // ProcessorClockSources shows that the registry clock takes precedence over both files, so
  // setting it here keeps mhz independent of the host.
  set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", 1000);
  TranscodeFileSettings s = load_file_settings();
  EXPECT_EQ(s.bLetterbox, 1u);
  EXPECT_EQ(s.bIsNTSC, 1u);
  EXPECT_EQ(s.bAVSync, 1u);
  EXPECT_EQ(s.nWait4Video, 100u);
  EXPECT_EQ(s.bScaleVert, 0u);
  EXPECT_EQ(s.bScaleHorz, 0u);
  EXPECT_EQ(s.bEnumFilters, 0u);
  EXPECT_EQ(s.CLSID_MainConceptMPEGEncoder, qbx::com::guid("{C251E650-2FF5-4DB1-8235-AB35BDCAF95E}"));
  EXPECT_EQ(s.IID_IMCMpegMuxer, qbx::com::guid("{C251E653-2FF5-4DB1-8235-AB35BDCAF95E}"));
  EXPECT_EQ(s.ProcReq[0], 101376u);
  EXPECT_EQ(s.ProcReq[6], 414720u);
  EXPECT_EQ(s.mhz, 1000u);
  EXPECT_EQ(read_output_transcode_media(), 0u);  // no shadow file
}

// Each value is read by its bytes whatever its declared type; the expectations below show which
// sizes are taken and which leave the default.
TEST_F(SettingsTest, ValueShapes) {
  set(kFile, "bIsNTSC", REG_BINARY, {0x34, 0x12});                       // low bytes
  set(kFile, "nWait4Video", REG_SZ, {'5', '0', '0', 0, 0});              // 5 bytes: kept
  set(kFile, "bLetterbox", REG_SZ, {'0', 0});                            // 2 bytes: taken as they are
  set(kFile, "bAVSync", REG_DWORD, {0, 0, 0, 0});
  set_dword(kFile, "ProcReq_1600", 5);
  std::vector<unsigned char> g(16);
  for (int i = 0; i < 16; ++i) g[i] = uint8_t(i + 1);
  set(kFile, "CLSID_MainConceptMPEGEncoder", REG_BINARY, g);
  set(kFile, "IID_IMCMpegVideoEncoder", REG_BINARY, std::vector<unsigned char>(g.begin(), g.end() - 1));
  TranscodeFileSettings s = load_file_settings();
  EXPECT_EQ(s.bIsNTSC, 0x1234u);
  EXPECT_EQ(s.nWait4Video, 100u);
  // The character '0' is the byte 0x30, taken as a number rather than parsed as text.
  EXPECT_EQ(s.bLetterbox, 0x30u);
  EXPECT_EQ(s.bAVSync, 0u);
  EXPECT_EQ(s.ProcReq[2], 5u);
  // The first three GUID fields are stored low byte first, so bytes 01 02 03 04 read as 04030201
  // and 05 06 as 0605, while the last eight bytes keep their order.
  EXPECT_EQ(s.CLSID_MainConceptMPEGEncoder, qbx::com::guid("{04030201-0605-0807-090A-0B0C0D0E0F10}"));
  // Fifteen bytes cannot fill a GUID, so the default stays.
  EXPECT_EQ(s.IID_IMCMpegVideoEncoder, IID_IMCMpegVideoEncoder);
}

TEST_F(SettingsTest, FileChangeReachesOnlyTheNextLoad) {
  // load_file_settings returns a value, so the struct loaded before the write keeps the old
  // bIsNTSC while the next load sees the new one.
  TranscodeFileSettings first = load_file_settings();
  set_dword(kFile, "bIsNTSC", 0);
  EXPECT_EQ(first.bIsNTSC, 1u);
  EXPECT_EQ(load_file_settings().bIsNTSC, 0u);
  set_dword("SOFTWARE\\Tarnwick\\Quorvale\\Debug", "OutputTranscodeMedia", 1);
  EXPECT_EQ(read_output_transcode_media(), 1u);
}

// processor_mhz tries the registry clock first, then the frequency file in kHz (2800000 gives
// 2800), then the cpuinfo "cpu MHz" line rounded (2095.998 gives 2096), and falls back to 1000
// when none gives a number.
TEST_F(SettingsTest, ProcessorClockSources) {
  std::string freq = dir_.str() + "/max_freq", info = dir_.str() + "/cpuinfo";
  qbx::testkit::write_file(freq, "2800000\n");
  qbx::testkit::write_file(info, "processor\t: 0\ncpu MHz\t\t: 2095.998\n");
  EXPECT_EQ(processor_mhz(freq, info), 2800u);
  EXPECT_EQ(processor_mhz(missing(), info), 2096u);
  EXPECT_EQ(processor_mhz(missing(), missing()), 1000u);
  qbx::testkit::write_file(info, "cpu MHz : garbage\n");
  EXPECT_EQ(processor_mhz(missing(), info), 1000u);
  set_dword("HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", 1300);
  EXPECT_EQ(processor_mhz(freq, info), 1300u);
}

TEST_F(SettingsTest, EncoderKeysOverDefaults) {
  MpegVideoSettings v{};
  MpegAudioSettings a{};
  MpegMuxerSettings m{};
  v.bit_rate = 6000000.75;
  v.max_bit_rate = 8000000.5;
  v.N = 15;
  a.audio_bitrate = 224;
  m.sector_size = 2048;
  const char* video = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Video";
  set_dword(video, "bit_rate", 4000000);
  set_dword(video, "deinterlacing_mode", 2);
  set_dword("SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Audio", "audio_bitrate", 192);
  set_dword("SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Muxer", "set_broken_link", 1);
  // Fields with a key under Video, Audio or Muxer take the key's value and the rest keep the
  // caller's: bit_rate's 6000000.75 is replaced by 4000000, and max_bit_rate, which has no key,
  // still loses its .5.
  apply_encoder_settings(v, a, m);
  EXPECT_EQ(v.bit_rate, 4000000.0);
  EXPECT_EQ(v.max_bit_rate, 8000000.0);  // default, whole bits per second
  EXPECT_EQ(v.N, 15);
  EXPECT_EQ(v.deinterlacing_mode, 2);
  EXPECT_EQ(a.audio_bitrate, 192);
  EXPECT_EQ(m.sector_size, 2048);
  EXPECT_EQ(m.set_broken_link, 1);
}

// Pins the numeric codes, checks that a failure code has its sign bit set, and checks that a
// generic E_FAIL is not taken for a transcode error.
TEST(TranscodeErrors, StepNumbers) {
  EXPECT_EQ(uint32_t(TRE_VIDEO_UNSUPPORTED), 0xA0140045u);
  EXPECT_EQ(uint32_t(TRE_CREATE_GRAPH), 0xA0140001u);
  EXPECT_EQ(uint32_t(TRE_PROCESSOR_TOO_SLOW), 0xA014004Bu);
  EXPECT_TRUE(TRE_ADD_DECRYPTER < 0);  // a failure code
  EXPECT_FALSE(is_transcode_error(E_FAIL));
}

}  // namespace
}  // namespace qbx::transcoder
