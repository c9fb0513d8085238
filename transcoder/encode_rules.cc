/*
 * Pure functions that turn a source's size, frame time and wave format into encode choices: an
 * output frame from a fixed size table, a processor check against per-MHz pixel limits, an MPEG
 * aspect code, a letterbox or scaling plan, and an MPEG frame-rate code with its conversion
 * distance. plan_picture ties the picture parts together: it asks choose_output_size for a frame,
 * decides whether the source fits it or must be scaled into it, takes the aspect from the frame or
 * the source, and only then calls fit_picture. No state is kept between calls.
 */
#include "transcoder/encode_rules.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "transcoder/transcode_errors.h"

namespace qbx::transcoder {

// An exact 352x240 (NTSC) or 352x288 (PAL) source gets 0 x 0, meaning no frame is chosen; every
// other size gets the first table row that holds it. For example, PAL 400x300 passes the 288-high
// rows and lands on 720x576.
OutputSize choose_output_size(bool ntsc, DWORD w, DWORD h) {
  if (ntsc) {
    if (w == 352 && h == 240) return {};
    if (w <= 352 && h <= 240) return {352, 240};
    return {720, 480};
  }
  if (w == 352 && h == 288) return {};
  if (w <= 352 && h <= 288) return {352, 288};
  if (w <= 384 && h <= 288) return {384, 288};
  if (w <= 480 && h <= 288) return {480, 288};
  // A 480-wide source keeps 480x576 only when it is exactly 576 high; 480x480, for example, goes
  // to 720x576.
  if (w <= 480 && h <= 576) return h == 576 ? OutputSize{480, 576} : OutputSize{720, 576};
  // 640x240 goes to the half-height 720x288 frame, and 640x480 goes to 720x576.
  if (w <= 640 && h <= 576) return h <= 288 ? OutputSize{720, 288} : OutputSize{720, 576};
  return {720, 576};
}

// The loop takes the first kProcReqMhz entry that s.mhz does not exceed, and the ProcReq limit at
// the same index. Example: need 414720 (720x576) against a limit of 300000 does not fit, but the
// height 576 is above 288 and half the need, 207360, fits, so *halve is set and S_OK returned.
HRESULT processor_check(const TranscodeFileSettings& s, bool ntsc, DWORD need, DWORD height, bool* halve) {
  *halve = false;
  for (size_t i = 0; i < kProcReqMhz.size(); ++i) {
    if (s.mhz > kProcReqMhz[i]) continue;
    DWORD limit = s.ProcReq[i];
    if (need <= limit) return S_OK;
    // A picture already at the low height, or one whose half still exceeds the limit, cannot be
    // rescued by halving.
    if (height <= (ntsc ? 240u : 288u) || need / 2 > limit) return TRE_PROCESSOR_TOO_SLOW;
    *halve = true;
    return S_OK;
  }
  return S_OK;  // faster processors are not checked
}

bool audio_encodable(WORD format_tag, DWORD rate, DWORD bits, DWORD channels) {
  // A zero rate, sample size or channel count rejects the format before the tag is looked at.
  if (!rate || !bits || !channels) return false;
  // Any one condition is enough: a non-PCM 8-bit format at 22050 Hz is refused, and the same
  // format at 44100 Hz passes.
  return format_tag == WAVE_FORMAT_PCM || bits == 16 || rate == 32000 || rate == 44100 || rate == 48000;
}

REFERENCE_TIME effective_time_per_frame(REFERENCE_TIME source, bool ntsc) {
  // Zero or a negative time means the source gave none.
  if (source > 0) return source;
  return ntsc ? 333667 : 400000;  // 1001/30000 s, 1/25 s
}

int display_aspect_code(DWORD width, DWORD height) {
  // A zero side falls back to 4:3 and keeps the division below from dividing by zero.
  if (width == 0 || height == 0) return 2;
  const double ratio = double(width) / height;
  // Nearer to 16:9 than to 4:3 beyond their geometric mean.
  return ratio * ratio >= (4.0 / 3) * (16.0 / 9) ? 3 : 2;
}

// Example: a 640x480 source in a 720x576 frame at code 3 is narrower than 16:9, so the frame's
// height 576 is kept and the width is 720*9*640 / (16*480) = 540, giving 540x576.
OutputSize fit_picture(DWORD w, DWORD h, OutputSize frame, int aspect) {
  const std::uint64_t W = frame.width, H = frame.height;
  // The 64-bit copies keep products such as H*dn*h from overflowing 32 bits.
  if (!w || !h || W < 2 || H < 2) return frame;
  // The frame shows at dn:dd; the picture keeps w:h of that.
  const std::uint64_t dn = aspect == 3 ? 16 : 4, dd = aspect == 3 ? 9 : 3;
  // Rounds num/den to the nearest even number (adding den before dividing by 2*den rounds the
  // half), then clamps it to at least 2 and at most `most` rounded down to even.
  auto even = [](std::uint64_t num, std::uint64_t den, std::uint64_t most) {
    return DWORD(std::clamp<std::uint64_t>((num + den) / (2 * den) * 2, 2, most & ~std::uint64_t(1)));
  };
  // A source at least as wide as the display shape fills the frame's width and gets its height
  // from the shape; a narrower one fills the height instead.
  if (std::uint64_t(w) * dd >= std::uint64_t(h) * dn) return {DWORD(W), even(H * dn * h, dd * w, H)};
  return {even(W * dd * w, dn * h, W), DWORD(H)};
}

// Trace: PAL 1280x720, letterbox on, not recording: the table gives 720x576, the source does not
// fit, so it is scaled and letterboxed, need is 921600 from the source's own area, aspect 3 comes
// from the source, and fit_picture fills 720x576.
PicturePlan plan_picture(bool letterbox_setting, bool ntsc, bool recording, DWORD w, DWORD h) {
  PicturePlan p;
  const OutputSize size = letterbox_setting ? choose_output_size(ntsc, w, h) : OutputSize{};
  // A 0 x 0 size never fits, so with the letterbox setting off, fits and scaled are both false.
  const bool fits = size.chosen() && w <= size.width && h <= size.height;
  p.scaled = size.chosen() && !fits && w && h;
  p.letterbox = recording || fits || p.scaled;
  p.frame = size;
  // A recording with no size chosen keeps its own.
  if (recording && !fits && !p.scaled) p.frame = {w, h};
  p.picture_width = w;
  p.picture_height = h;
  // A huge header must not wrap round to a small count.
  const std::uint64_t area = fits ? std::uint64_t(size.width) * size.height : std::uint64_t(w) * h;
  p.need = DWORD(std::min<std::uint64_t>(area, UINT32_MAX));
  // The check compares the chosen frame's height when there is one, otherwise the source's own.
  p.check_height = size.chosen() ? size.height : h;
  // The frame's own shape, unless the picture is stretched to fill it.
  p.aspect = p.letterbox && !p.scaled ? display_aspect_code(p.frame.width, p.frame.height) : display_aspect_code(w, h);
  if (p.scaled) {
    const OutputSize picture = fit_picture(w, h, size, p.aspect);
    p.picture_width = picture.width;
    p.picture_height = picture.height;
  }
  return p;
}

FrameRateChoice choose_frame_rate(bool ntsc, REFERENCE_TIME time_per_frame) {
  // s is the source's frames per second, from a frame time in 100 ns units; for PAL anything above
  // 25 is treated as 25 when choosing the code.
  double s = 10000000.0 / double(effective_time_per_frame(time_per_frame, ntsc));
  double r = (!ntsc && s > 25) ? 25 : s;
  FrameRateChoice c;
  // Example: an NTSC frame time of 333667 gives s of about 29.97, so code 4; its whole part 29
  // equals that of the rate, so the distance is 10.
  if (r < 24) c = {1, 24000.0 / 1001};
  else if (r < 24.5) c = {2, 24.0};
  else if (r < 29) c = {3, 25.0};
  else if (r < 30) c = {4, 30000.0 / 1001};
  else c = {5, 30.0};
  double e = c.rate;
  long ei = long(e), si = long(s);
  // When the whole frame counts differ, the distance is the reciprocal of the relative rate
  // difference, kept positive. Example: a 15 fps NTSC source gets code 1 (23.976); 23 > 15, so 1 /
  // (23.976/15 - 1) = 1.67, truncated to 1.
  if (ei > si) c.distance = int(1 / (e / s - 1));
  else if (ei < si) c.distance = int(-1 / (e / s - 1));
  else c.distance = 10;
  return c;
}

}  // namespace qbx::transcoder
