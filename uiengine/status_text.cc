// The pop-up texts of the box's status codes (also the streaming server's reply status).
#include "uiengine/state_machine.h"

namespace qbx::uiengine {
namespace {

// Used both for table slots that have no text of their own and for any code outside the two
// ranges.
constexpr const char* kUndefined = "Undefined";

// Indexed directly by status code, so code 0 is the first entry and code 20 the last.
constexpr const char* kTexts[] = {
    kUndefined,  // 0: only with an end-of-play reason
    "Bad connection",
    "No media file found",
    "End of file reached",
    "Bad offset for seek",
    "Bad size parameters",
    "Unsupported or corrupt file",
    "Could not open media",
    "Media not found",
    "Invalid Command",
    "No memory",
    "Flash prog failed",
    "Bad Params",
    "Flash read failed",
    "Flash write failed",
    "Checksum failed",
    "Invalid media format",
    "PAL Video not supported on NTSC display",
    "Unsupported or corrupt file",
    kUndefined,
    "Failed to contact streaming server",
};
// Transcoder codes start here, so codes 21 to 49 fall in neither table.
constexpr int kTranscoderFirst = 50;
// Entry i holds the text for code 50 + i, covering codes 50 to 74; code 73, for example, gives
// "Connecting...".
constexpr const char* kTranscoderTexts[] = {
    "Internal Error in Transcoder",
    "Failed to Create Transcoder",
    "The Data Server is busy",
    "Failed to Start Transcoding",
    "Failed to Add Divx Filter",
    "Failed to Add MPEG Filter",
    "Failed to Add Letterbox Filter",
    "Failed to Connect to Letterbox Filter",
    "Failed to Connect to Mpeg Filter",
    "Failed to Add Audio Splitter Filter",
    "Failed to Add Video Push Filter",
    "Failed to Add Audio Push Filter",
    "Failed to Add Video Push Filter",
    "Failed to Connect Encoder to Grabber Filter",
    "Failed to Add Source File to Reader",
    "Failed to Connect AVI Source to Splitter",
    "Failed to connect a AVI video decoder",
    "Failed to connect a AVI audio decoder",
    "Failed to connect a WMV video decoder",
    "Failed to connect a WMV audio decoder",
    "Failed to load source file to reader",
    "Data server CPU not fast enough for transcoding media",
    "Failed to load Windows Media file. Perhaps you need to install WM Player 9",
    "Connecting...",
    "Unsupported Video resolution",
};
// Pins both table lengths, so adding or dropping an entry fails the build instead of quietly
// changing which code gets which text.
static_assert(std::size(kTexts) == 21);
static_assert(std::size(kTranscoderTexts) == 25);

}  // namespace

// Maps a status code to its pop-up text and never returns null. It tries the direct table first,
// then the transcoder table offset by 50, and otherwise falls back to the undefined text.
const char* StatusText(int code) {
  if (code >= 0 && code < static_cast<int>(std::size(kTexts))) return kTexts[code];
  // Code 52 gives index 2, "The Data Server is busy". A negative code or code 30 gives a negative
  // index and falls through.
  const int index = code - kTranscoderFirst;
  if (index >= 0 && index < static_cast<int>(std::size(kTranscoderTexts))) return kTranscoderTexts[index];
  // Reached for codes 21 to 49, for 75 and above, and for every negative code.
  return kUndefined;
}

}  // namespace qbx::uiengine
