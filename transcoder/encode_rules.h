#pragma once
// The encode graph's choices: output size, processor check and MPEG frame rate.
#include "platform/dshow/dshow.h"
#include "transcoder/transcode_settings.h"

namespace qbx::transcoder {

// The output size from the table: 0 x 0 when none is chosen.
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

// How a w x h source is sent: the frame the letterbox makes (before any halving), the
// picture that goes into it, what the processor check counts and the aspect flag.
struct PicturePlan {
  OutputSize frame;           // 0 x 0: no letterbox, the source goes at its own size
  DWORD picture_width = 0;    // the source's size, or what it is scaled down to
  DWORD picture_height = 0;
  bool letterbox = false;
  bool scaled = false;        // the source is larger than the frame and scaled into it
  DWORD need = 0;             // pixels for the processor check
  DWORD check_height = 0;     // the height the check compares with 240 or 288
  int aspect = 2;             // aspect_ratio_information of what is sent
};
// letterbox_setting: bLetterbox; recording: a DVR-MS source, which always goes through the
// letterbox. A standard-definition box decodes nothing larger than the frame, so a source
// that does not fit it is scaled into it at the television shape nearest its own; the
// processor check still counts such a source at its own size.
PicturePlan plan_picture(bool letterbox_setting, bool ntsc, bool recording, DWORD w, DWORD h);

// The largest picture of the source's shape that a frame shown at that aspect code holds,
// sides even.
OutputSize fit_picture(DWORD w, DWORD h, OutputSize frame, int aspect);

struct FrameRateChoice {
  int code = 0;         // frame_rate_code
  double rate = 0;      // frames per second
  int distance = 0;     // the frame-rate conversion distance d
};
FrameRateChoice choose_frame_rate(bool ntsc, REFERENCE_TIME time_per_frame);

}  // namespace qbx::transcoder
