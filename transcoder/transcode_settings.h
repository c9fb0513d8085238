#pragma once
// The transcoder's registry switches (HKEY_LOCAL_MACHINE, read only). A value that is
// present replaces the built-in default; a missing value or key keeps it.
#include <array>
#include <string>

#include "qbx_codecs.h"

namespace qbx::transcoder {

// Upper clock (MHz) of each ProcReq_ row; faster processors are not checked.
inline constexpr std::array<DWORD, 7> kProcReqMhz = {1000, 1300, 1600, 1900, 2200, 2500, 2800};

struct TranscodeFileSettings {
  DWORD bLetterbox = 1;
  DWORD bScaleVert = 0;
  DWORD bScaleHorz = 0;
  DWORD bIsNTSC = 1;
  DWORD bWriteShadow = 1;
  DWORD bEnumFilters = 0;
  DWORD bAVSync = 1;
  DWORD nWait4Video = 100;
  GUID CLSID_MainConceptMPEGEncoder = qbx::codecs::CLSID_MpegEncoder;
  GUID IID_IMCMpegVideoEncoder = qbx::codecs::IID_IMCMpegVideoEncoder;
  GUID IID_IMCMpegAudioEncoder = qbx::codecs::IID_IMCMpegAudioEncoder;
  GUID IID_IMCMpegMuxer = qbx::codecs::IID_IMCMpegMuxer;
  // Largest picture area per row of kProcReqMhz.
  std::array<DWORD, 7> ProcReq = {101376, 101376, 207360, 207360, 207360, 207360, 414720};
  DWORD mhz = 1000;
};

// The File key and the processor clock, as read when a transcoder object is made.
TranscodeFileSettings load_file_settings();

// The processor clock: the registry's "~MHz" when set, else the given cpufreq file (kHz),
// else the "cpu MHz" line of the given cpuinfo file, else 1000.
DWORD processor_mhz(const std::string& cpufreq_max_path = "/sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq",
                    const std::string& cpuinfo_path = "/proc/cpuinfo");

// The debug switch "OutputTranscodeMedia", read at each Start.
DWORD read_output_transcode_media();

// Lays the Video, Audio and Muxer keys over records that hold the encoder's defaults.
// The bit rates go through whole bits per second.
void apply_encoder_settings(qbx::codecs::MpegVideoSettings& video, qbx::codecs::MpegAudioSettings& audio,
                            qbx::codecs::MpegMuxerSettings& muxer);

}  // namespace qbx::transcoder
