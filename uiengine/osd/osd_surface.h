#pragma once
// The overlay as the display helpers drive it: the renderer behind an interface, so that
// a test can record the drawing calls in its place.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qbx::uiengine {

class CCaptureBuffer;

class OsdSurface {
 public:
  virtual ~OsdSurface() = default;
  virtual void UpdateProgress(std::int64_t position, std::int64_t duration) = 0;
  virtual void SetMediaFile(const std::string& media_path, const std::string& work_folder, int a, int b) = 0;
  virtual void SetCaption(const std::string& text) = 0;
  virtual void DrawFrame() = 0;
  virtual int BuildImagePack() = 0;
  virtual int BuildCurrentFileRecord() = 0;
  virtual void SetPlayState(int state) = 0;
  virtual void SetVolumeLevel(int level) = 0;
  virtual void SetMuteState(int state) = 0;
  virtual int MuteState() const = 0;
};

struct OsdSurfaceArgs {
  std::string media_path;  // empty: no media file
  std::string work_folder;
  CCaptureBuffer* buffer = nullptr;
  std::uint8_t video_format = 0;
  int volume_level = -1;
  int mute_state = 0;
};

// Null when the renderer cannot be created.
using OsdSurfaceFactory = std::function<std::unique_ptr<OsdSurface>(const OsdSurfaceArgs&)>;

// The engine's renderer.
std::unique_ptr<OsdSurface> MakeRendererSurface(const OsdSurfaceArgs& args);

}  // namespace qbx::uiengine
