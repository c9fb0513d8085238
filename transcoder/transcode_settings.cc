/*
 * Reads the transcoder's settings from registry keys under HKEY_LOCAL_MACHINE and lays them over
 * defaults held in the settings structs. Key wraps one handle opened with read access. If the open
 * fails, its handle stays null and every read leaves its target unchanged. Each Key lives only in
 * its block or function, so its handle is closed before the next key is opened. The processor
 * clock comes from the registry first, then from two text files, then a fixed 1000.
 */
#include "transcoder/transcode_settings.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>

#include "common/shared_names.h"
#include "platform/sys/registry.h"

namespace qbx::transcoder {
namespace {

using namespace qbx::codecs;

constexpr const char* kFileKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\File";
constexpr const char* kCpuKey = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
constexpr const char* kDebugKey = "SOFTWARE\\Tarnwick\\Quorvale\\Debug";
constexpr const char* kVideoKey = names::kTranscodeVideoKey;
constexpr const char* kAudioKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Audio";
constexpr const char* kMuxerKey = "SOFTWARE\\Tarnwick\\Quorvale\\Transcode\\Muxer";

// Copying is deleted because the destructor closes the handle, and a copy would close it twice.
class Key {
 public:
  explicit Key(const char* path) {
    if (RegCreateKeyEx(HKEY_LOCAL_MACHINE, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_READ, nullptr, &key_,
                       nullptr) != ERROR_SUCCESS)
      key_ = nullptr;
  }
  ~Key() {
    if (key_) RegCloseKey(key_);
  }
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;

  // Up to 4 bytes into a zeroed DWORD (short data fills the low bytes); longer data fails.
  bool dword(const char* name, DWORD& out) const {
    if (!key_) return false;
    unsigned char buf[4] = {};
    DWORD size = sizeof buf;
    if (RegQueryValueEx(key_, name, nullptr, nullptr, buf, &size) != ERROR_SUCCESS) return false;
    out = DWORD(buf[0]) | DWORD(buf[1]) << 8 | DWORD(buf[2]) << 16 | DWORD(buf[3]) << 24;
    return true;
  }
  template <typename T>
  void read(const char* name, T& field) const {
    DWORD v;
    if (dword(name, v)) field = static_cast<T>(v);
  }
  // Accepts exactly 16 bytes. Data1, Data2 and Data3 are assembled little-endian, and Data4 is
  // copied as raw bytes. Any other size leaves out unchanged.
  void guid(const char* name, GUID& out) const {
    if (!key_) return;
    unsigned char buf[16] = {};
    DWORD size = sizeof buf;
    if (RegQueryValueEx(key_, name, nullptr, nullptr, buf, &size) != ERROR_SUCCESS || size != sizeof buf) return;
    GUID g;
    g.Data1 = DWORD(buf[0]) | DWORD(buf[1]) << 8 | DWORD(buf[2]) << 16 | DWORD(buf[3]) << 24;
    g.Data2 = static_cast<uint16_t>(buf[4] | buf[5] << 8);
    g.Data3 = static_cast<uint16_t>(buf[6] | buf[7] << 8);
    std::memcpy(g.Data4, buf + 8, 8);
    out = g;
  }
  // A bit rate kept as a double: truncated to whole bits per second, then replaced.
  void rate(const char* name, double& field) const {
    double whole = std::trunc(field);
    if (!(whole >= 0 && whole <= double(std::numeric_limits<DWORD>::max()))) whole = 0;
    DWORD v = static_cast<DWORD>(whole);
    dword(name, v);
    field = static_cast<double>(v);
  }

 private:
  HKEY key_ = nullptr;
};

// The first file must start with a kHz number of at least 1000. For example, 2800000 gives 2800.
// Otherwise only the first line beginning "cpu MHz" in the second file is used: "cpu MHz : 2793.6"
// rounds to 2794. An out-of-range value on that line ends the search with 1000. Lines without a
// colon are skipped.
DWORD mhz_from_files(const std::string& cpufreq_max_path, const std::string& cpuinfo_path) {
  {
    std::ifstream in(cpufreq_max_path);
    unsigned long long khz = 0;
    if (in >> khz && khz >= 1000 && khz / 1000 <= std::numeric_limits<DWORD>::max())
      return static_cast<DWORD>(khz / 1000);
  }
  std::ifstream in(cpuinfo_path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("cpu MHz", 0) != 0) continue;
    auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    double mhz = std::strtod(line.c_str() + colon + 1, nullptr);
    if (mhz >= 1 && mhz <= 1e6) return static_cast<DWORD>(std::lround(mhz));
    break;
  }
  return 1000;
}

}  // namespace

// A registry value of 0 is treated as absent, so the file fallback runs.
DWORD processor_mhz(const std::string& cpufreq_max_path, const std::string& cpuinfo_path) {
  Key cpu(kCpuKey);
  DWORD mhz = 0;
  if (cpu.dword("~MHz", mhz) && mhz != 0) return mhz;
  return mhz_from_files(cpufreq_max_path, cpuinfo_path);
}

// Each ProcReq_ name is built from the matching clock, so "ProcReq_1300" fills ProcReq[1]. Both
// arrays have 7 entries, which keeps the indices aligned. Missing values keep the defaults from
// TranscodeFileSettings.
TranscodeFileSettings load_file_settings() {
  TranscodeFileSettings s;
  Key k(kFileKey);
  k.read("bLetterbox", s.bLetterbox);
  k.read("bScaleVert", s.bScaleVert);
  k.read("bScaleHorz", s.bScaleHorz);
  k.read("bIsNTSC", s.bIsNTSC);
  k.read("bWriteShadow", s.bWriteShadow);
  k.read("bEnumFilters", s.bEnumFilters);
  k.read("bAVSync", s.bAVSync);
  k.read("nWait4Video", s.nWait4Video);
  k.guid("CLSID_MainConceptMPEGEncoder", s.CLSID_MainConceptMPEGEncoder);
  k.guid("IID_IMCMpegVideoEncoder", s.IID_IMCMpegVideoEncoder);
  k.guid("IID_IMCMpegAudioEncoder", s.IID_IMCMpegAudioEncoder);
  k.guid("IID_IMCMpegMuxer", s.IID_IMCMpegMuxer);
  for (size_t i = 0; i < kProcReqMhz.size(); ++i)
    k.read(("ProcReq_" + std::to_string(kProcReqMhz[i])).c_str(), s.ProcReq[i]);
  s.mhz = processor_mhz();
  return s;
}

// Opens the key afresh on every call and returns 0 when the key or the value is missing.
DWORD read_output_transcode_media() {
  DWORD v = 0;
  Key(kDebugKey).read("OutputTranscodeMedia", v);
  return v;
}

// The bit rates go through rate, so they are truncated to whole numbers even when no registry
// value exists. The other fields change only when their value is present.
void apply_encoder_settings(MpegVideoSettings& v, MpegAudioSettings& a, MpegMuxerSettings& m) {
  {
    Key k(kVideoKey);
    k.read("write_sh", v.write_sh);
    k.read("video_pulldown_flag", v.video_pulldown_flag);
    k.read("constant_bitrate", v.constant_bitrate);
    k.rate("bit_rate", v.bit_rate);
    k.rate("max_bit_rate", v.max_bit_rate);
    k.rate("avg_bit_rate", v.avg_bit_rate);
    k.rate("min_bit_rate", v.min_bit_rate);
    k.read("mquant_value", v.mquant_value);
    k.read("vbv_buffer_size", v.vbv_buffer_size);
    k.read("constrparms", v.constrparms);
    k.read("N", v.N);
    k.read("M", v.M);
    k.read("ClosedGOP_Interval", v.ClosedGOP_Interval);
    k.read("fixed_vbv_delay", v.fixed_vbv_delay);
    k.read("write_sec", v.write_sec);
    k.read("min_frame_percent", v.min_frame_percent);
    k.read("pad_frame_percent", v.pad_frame_percent);
    k.read("qt_noise_sensitivity", v.qt_noise_sensitivity);
    k.read("deinterlacing_mode", v.deinterlacing_mode);
  }
  {
    Key k(kAudioKey);
    k.read("audio_mode", a.audio_mode);
    k.read("audio_layer", a.audio_layer);
    k.read("psych_model", a.psych_model);
    k.read("audio_bitrate", a.audio_bitrate);
    k.read("emphasis", a.emphasis);
    k.read("error_protection", a.error_protection);
    k.read("copyright", a.copyright);
    k.read("original", a.original);
  }
  Key k(kMuxerKey);
  k.read("VBR_multiplex", m.VBR_multiplex);
  k.read("sector_size", m.sector_size);
  k.read("packets_per_pack", m.packets_per_pack);
  k.read("sectors_delay", m.sectors_delay);
  k.read("video_delay_ms", m.video_delay_ms);
  k.read("audio1_delay_ms", m.audio1_delay_ms);
  k.read("audio2_delay_ms", m.audio2_delay_ms);
  k.read("audio1_buffer_size", m.audio1_buffer_size);
  k.read("audio2_buffer_size", m.audio2_buffer_size);
  k.read("video_buffer_size", m.video_buffer_size);
  k.read("user_mux_rate", m.user_mux_rate);
  k.read("vcd_audio_pad", m.vcd_audio_pad);
  k.read("mux_SVCD_scan_offsets", m.mux_SVCD_scan_offsets);
  k.read("align_sequence_headers", m.align_sequence_headers);
  k.read("frame_timestamps", m.frame_timestamps);
  k.read("always_sys_header", m.always_sys_header);
  k.read("write_pec", m.write_pec);
  k.read("mux_start_time", m.mux_start_time);
  k.read("mux_stop_time", m.mux_stop_time);
  k.read("reset_clocks", m.reset_clocks);
  k.read("write_end_codes", m.write_end_codes);
  k.read("set_broken_link", m.set_broken_link);
}

}  // namespace qbx::transcoder
