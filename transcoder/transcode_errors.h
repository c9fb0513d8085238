/*
 * Builds, tests and splits the transcoder's HRESULT step codes. transcode_error places a step
 * number in the low 16 bits under a fixed high word. is_transcode_error checks only that high
 * word, and transcode_step returns the low word. The constants are grouped by the graph stage they
 * report, and all are constexpr, so they can serve as switch labels and in static_assert. The two
 * static_asserts at the end fail the build if the base or the masks change.
 */
#pragma once
// The transcoder's step codes: 0xA014nnnn, nnnn the step that failed. The streaming server
// maps them to box status codes, so every number keeps its meaning. Numbers missing below
// (0x0B, 0x0D, 0x0E, 0x4E, 0x50, 0x51) are reserved and never returned.
#include <cstdint>

#include "platform/base/win_types.h"

namespace qbx::transcoder {

// Only the low 16 bits of step survive. For example, step 0x10045 and step 0x45 both give
// 0xA0140045, so a step above 0xFFFF wraps onto an existing code.
constexpr HRESULT transcode_error(std::uint32_t step) {
  return static_cast<HRESULT>(0xA0140000u | (step & 0xFFFFu));
}
// Any value whose high word matches is accepted, including the reserved steps such as 0x4E,
// because the low word is not checked against the list below.
constexpr bool is_transcode_error(HRESULT hr) {
  // The cast to unsigned makes the mask and compare work on the bits themselves. Every code here
  // has the top bit set, so it is negative as a signed HRESULT.
  return (static_cast<std::uint32_t>(hr) & 0xFFFF0000u) == 0xA0140000u;
}
// Returns the low word of any HRESULT, so the result names a step only after is_transcode_error
// has passed. S_OK, for example, yields 0.
constexpr std::uint32_t transcode_step(HRESULT hr) { return static_cast<std::uint32_t>(hr) & 0xFFFFu; }

// Graphs and control.
constexpr HRESULT TRE_CREATE_GRAPH = transcode_error(0x01);
constexpr HRESULT TRE_VIDEO_GRABBER_ITF = transcode_error(0x02);
constexpr HRESULT TRE_AUDIO_GRABBER_ITF = transcode_error(0x03);
constexpr HRESULT TRE_GET_POSITION = transcode_error(0x04);
constexpr HRESULT TRE_SET_POSITION = transcode_error(0x05);
constexpr HRESULT TRE_RUN_DECODE_GRAPH = transcode_error(0x06);
constexpr HRESULT TRE_RUN_ENCODE_GRAPH = transcode_error(0x07);
constexpr HRESULT TRE_PAUSE_DECODE_GRAPH = transcode_error(0x08);
constexpr HRESULT TRE_VIDEO_PUSH_PIN_ITF = transcode_error(0x09);
constexpr HRESULT TRE_AUDIO_PUSH_PIN_ITF = transcode_error(0x0A);
constexpr HRESULT TRE_GET_STATE = transcode_error(0x0C);
// Encode graph.
constexpr HRESULT TRE_CREATE_ENCODER = transcode_error(0x0F);
constexpr HRESULT TRE_ADD_ENCODER = transcode_error(0x10);
constexpr HRESULT TRE_CREATE_LETTERBOX = transcode_error(0x11);
constexpr HRESULT TRE_ADD_LETTERBOX = transcode_error(0x12);
constexpr HRESULT TRE_LETTERBOX_ITF = transcode_error(0x13);
constexpr HRESULT TRE_CONNECT_VPUSH_LETTERBOX = transcode_error(0x14);
constexpr HRESULT TRE_CONNECT_LETTERBOX_ENCODER = transcode_error(0x15);
constexpr HRESULT TRE_CONNECT_VPUSH_ENCODER = transcode_error(0x16);
constexpr HRESULT TRE_CONNECT_APUSH_ENCODER = transcode_error(0x17);
constexpr HRESULT TRE_ENCODER_VIDEO_ITF = transcode_error(0x18);
constexpr HRESULT TRE_ENCODER_AUDIO_ITF = transcode_error(0x19);
constexpr HRESULT TRE_ENCODER_MUXER_ITF = transcode_error(0x1A);
constexpr HRESULT TRE_OUT_SPLITTER = transcode_error(0x1B);
constexpr HRESULT TRE_CONNECT_ENCODER_SPLITTER = transcode_error(0x1C);
constexpr HRESULT TRE_CREATE_VPUSH = transcode_error(0x1D);
constexpr HRESULT TRE_ADD_VPUSH = transcode_error(0x1E);
constexpr HRESULT TRE_VPUSH_PIN = transcode_error(0x1F);
constexpr HRESULT TRE_VIDEO_GRABBER_TYPE = transcode_error(0x20);
constexpr HRESULT TRE_VPUSH_TYPE = transcode_error(0x21);
constexpr HRESULT TRE_CREATE_APUSH = transcode_error(0x22);
constexpr HRESULT TRE_ADD_APUSH = transcode_error(0x23);
constexpr HRESULT TRE_APUSH_PIN = transcode_error(0x24);
constexpr HRESULT TRE_AUDIO_GRABBER_TYPE = transcode_error(0x25);
constexpr HRESULT TRE_APUSH_TYPE = transcode_error(0x26);
constexpr HRESULT TRE_CONNECT_SPLITTER_EGRABBER = transcode_error(0x27);
constexpr HRESULT TRE_CONNECT_ENCODER_EGRABBER = transcode_error(0x28);
constexpr HRESULT TRE_CONNECT_EGRABBER_RENDERER = transcode_error(0x29);
// Decode graph.
constexpr HRESULT TRE_CREATE_WM_SOURCE = transcode_error(0x2A);
constexpr HRESULT TRE_CREATE_SOURCE = transcode_error(0x2B);
constexpr HRESULT TRE_ENCODER_GRABBER_ITF = transcode_error(0x2C);
constexpr HRESULT TRE_ADD_SOURCE = transcode_error(0x2D);
constexpr HRESULT TRE_CREATE_AVI_SPLITTER = transcode_error(0x2E);
constexpr HRESULT TRE_ADD_AVI_SPLITTER = transcode_error(0x2F);
constexpr HRESULT TRE_CONNECT_SOURCE_SPLITTER = transcode_error(0x30);
constexpr HRESULT TRE_CREATE_VIDEO_GRABBER = transcode_error(0x31);
constexpr HRESULT TRE_ADD_VIDEO_GRABBER = transcode_error(0x32);
constexpr HRESULT TRE_CREATE_VIDEO_RENDERER = transcode_error(0x33);
constexpr HRESULT TRE_ADD_VIDEO_RENDERER = transcode_error(0x34);
constexpr HRESULT TRE_CREATE_AUDIO_GRABBER = transcode_error(0x35);
constexpr HRESULT TRE_ADD_AUDIO_GRABBER = transcode_error(0x36);
constexpr HRESULT TRE_CREATE_AUDIO_RENDERER = transcode_error(0x37);
constexpr HRESULT TRE_ADD_AUDIO_RENDERER = transcode_error(0x38);
constexpr HRESULT TRE_CONNECT_VGRABBER_RENDERER = transcode_error(0x39);
constexpr HRESULT TRE_CONNECT_AGRABBER_RENDERER = transcode_error(0x3A);
constexpr HRESULT TRE_VIDEO_CALLBACK = transcode_error(0x3B);
constexpr HRESULT TRE_CREATE_ENCODER_GRABBER = transcode_error(0x3C);
constexpr HRESULT TRE_ADD_ENCODER_GRABBER = transcode_error(0x3D);
constexpr HRESULT TRE_SPLITTER_PIN = transcode_error(0x3E);
constexpr HRESULT TRE_ENCODER_PIN = transcode_error(0x3F);
constexpr HRESULT TRE_ENCODER_GRABBER_TYPE = transcode_error(0x40);
constexpr HRESULT TRE_CREATE_ENCODER_RENDERER = transcode_error(0x41);
constexpr HRESULT TRE_ADD_ENCODER_RENDERER = transcode_error(0x42);
constexpr HRESULT TRE_ENCODER_CALLBACK = transcode_error(0x43);
constexpr HRESULT TRE_AUDIO_CALLBACK = transcode_error(0x44);
constexpr HRESULT TRE_VIDEO_UNSUPPORTED = transcode_error(0x45);
constexpr HRESULT TRE_CONNECT_SPLITTER_AGRABBER = transcode_error(0x46);
constexpr HRESULT TRE_CONNECT_VIDEO_CHAIN = transcode_error(0x47);
constexpr HRESULT TRE_CONNECT_AUDIO_CHAIN = transcode_error(0x48);
constexpr HRESULT TRE_LOAD_FILE = transcode_error(0x49);
constexpr HRESULT TRE_FILE_SOURCE_ITF = transcode_error(0x4A);
constexpr HRESULT TRE_PROCESSOR_TOO_SLOW = transcode_error(0x4B);
constexpr HRESULT TRE_LOAD_WM_FILE = transcode_error(0x4C);
constexpr HRESULT TRE_CREATE_DECRYPTER = transcode_error(0x4D);
constexpr HRESULT TRE_ADD_DECRYPTER = transcode_error(0x4F);

// Pins one literal value so the base and the shift cannot drift without breaking the build.
static_assert(TRE_VIDEO_UNSUPPORTED == static_cast<HRESULT>(0xA0140045u));
// Checks the round trip: 0xA014004F is recognised and yields step 0x4F again.
static_assert(is_transcode_error(TRE_ADD_DECRYPTER) && transcode_step(TRE_ADD_DECRYPTER) == 0x4F);

}  // namespace qbx::transcoder
