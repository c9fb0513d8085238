// Until the renderer is built the overlay stays empty.
#include "uiengine/osd_renderer.h"

namespace qbx::uiengine {

// Only the volume level and the mute state are kept; the other arguments are not read.
COsdRenderer::COsdRenderer(const std::string&, const std::string&, CCaptureBuffer*, void*, std::uint8_t, int volume,
                           int mute)
    : volume_level(volume), mute_state(mute) {}
COsdRenderer::~COsdRenderer() = default;
// These calls do nothing, and both builders return 0, which callers read as failure.
void COsdRenderer::UpdateProgress(std::int64_t, std::int64_t) {}
void COsdRenderer::SetMediaFile(const std::string&, const std::string&, void*, int) {}
void COsdRenderer::SetCaption(const std::string&) {}
void COsdRenderer::DrawFrame() {}
int COsdRenderer::BuildImagePack() { return 0; }
int COsdRenderer::BuildCurrentFileRecord() { return 0; }

}  // namespace qbx::uiengine
