#pragma once
// The encode graph's choices: output size, processor check and MPEG frame rate.
#include "platform/dshow/dshow.h"
#include "transcoder/transcode_settings.h"

namespace qbx::transcoder {

// The output size from the table: 0 x 0 when none is chosen. fits: the source fits it.
struct OutputSize {
  DWORD width = 0, height = 0;
  bool chosen() const { return width != 0; }
};
OutputSize choose_output_size(bool ntsc, DWORD w, DWORD h);

// The processor check for a picture of `need` pixels whose output height is `height`:
// S_OK, or S_OK with *halve set when half the height fits, or the slow-processor code.
HRESULT processor_check(const TranscodeFileSettings& s, bool ntsc, DWORD need, DWORD height, bool* halve);

// The frame time used for a source: its own, or the standard's when it gives none.
REFERENCE_TIME effective_time_per_frame(REFERENCE_TIME source, bool ntsc);

// The audio check on a grabber's wave format: PCM, 16 bits, or an MPEG audio rate; audio
// with no rate, sample size or channels cannot be encoded.
bool audio_encodable(WORD format_tag, DWORD rate, DWORD bits, DWORD channels);

// The display aspect of a width x height picture of square samples, as the encoder's
// aspect_ratio_information: 3 (16:9) when that is nearer than 4:3, else 2 (4:3).
int display_aspect_code(DWORD width, DWORD height);

struct FrameRateChoice {
  int code = 0;         // frame_rate_code
  double rate = 0;      // frames per second
  int distance = 0;     // the frame-rate conversion distance d
};
FrameRateChoice choose_frame_rate(bool ntsc, REFERENCE_TIME time_per_frame);

}  // namespace qbx::transcoder
