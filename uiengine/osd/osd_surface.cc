/*
 * Adapts COsdRenderer to the OsdSurface interface. Each surface owns one renderer, built from the
 * OsdSurfaceArgs, and every virtual call either forwards to that renderer or reads or writes its
 * public play, volume and mute fields directly. MakeRendererSurface hands this adapter out as the
 * engine's factory result.
 */
#include "uiengine/osd/osd_surface.h"

#include "uiengine/osd/osd_renderer.h"

namespace qbx::uiengine {
namespace {

class RendererSurface : public OsdSurface {
 public:
  explicit RendererSurface(const OsdSurfaceArgs& a)
      : renderer_(a.media_path, a.work_folder, a.buffer, nullptr, a.video_format, a.volume_level, a.mute_state) {}
  void UpdateProgress(std::int64_t position, std::int64_t duration) override {
    renderer_.UpdateProgress(position, duration);
  }
  void SetMediaFile(const std::string& path, const std::string& folder, int a, int b) override {
    // a is the renderer's unused argument; b resets the progress.
    renderer_.SetMediaFile(path, folder, reinterpret_cast<void*>(static_cast<std::intptr_t>(a)), b);
  }
  void SetCaption(const std::string& text) override { renderer_.SetCaption(text); }
  void DrawFrame() override { renderer_.DrawFrame(); }
  int BuildImagePack() override { return renderer_.BuildImagePack(); }
  int BuildCurrentFileRecord() override { return renderer_.BuildCurrentFileRecord(); }
  void SetPlayState(int state) override { renderer_.play_state = state; }
  void SetVolumeLevel(int level) override { renderer_.volume_level = level; }
  void SetMuteState(int state) override { renderer_.mute_state = state; }
  int MuteState() const override { return renderer_.mute_state; }

 private:
  // Held by value, so destroying the surface destroys the renderer and runs its destructor.
  COsdRenderer renderer_;
};

}  // namespace

std::unique_ptr<OsdSurface> MakeRendererSurface(const OsdSurfaceArgs& args) {
  return std::make_unique<RendererSurface>(args);
}

}  // namespace qbx::uiengine
