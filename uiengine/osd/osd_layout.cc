/*
 * Reads the OSD layout XML into an OsdLayout. The file is read up to a size cap and parsed. Then,
 * for each element child of the root, every known key is searched for below that child, and its
 * whole text is converted by the key's form and stored through the key's untyped field pointer.
 * Integers are clamped, even forms lose their low bit, reals outside 0..1000 are ignored, channels
 * keep their low byte, and PNG keys load an image from the image folder. A key found under several
 * children takes the last one's value.
 */
#include "uiengine/osd/osd_layout.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include "platform/base/regular_file.h"

namespace qbx::uiengine {
namespace {

// Larger files are not layouts; positions beyond this are far off any screen and would
// only overflow the sums that place elements.
constexpr std::size_t kMaxLayoutFileSize = 1 << 20;
// Positions are clamped to ±65536, so that adding offsets and lengths stays within int.
constexpr long kMaxPosition = 1 << 16;
constexpr float kMaxReal = 1000;

int ToInteger(const std::string& text) {
  // Text with no leading digits gives 0, "-7px" gives -7, and "99999999" is clamped to 65536.
  long v = std::strtol(text.c_str(), nullptr, 10);  // leading space and sign, stops at a non-digit
  return static_cast<int>(std::clamp(v, -kMaxPosition, kMaxPosition));
}

// Keeps the low byte: "300" gives 44, and "-1" gives 255.
std::uint8_t ToChannel(const std::string& text) { return static_cast<std::uint8_t>(ToInteger(text) & 0xFF); }

void ToReal(const std::string& text, float& field) {
  float v = 0;
  // Unlike the integer forms, a failed or out-of-range value leaves the field at its default:
  // "12.5" is stored, while "2000" or "abc" change nothing.
  if (std::sscanf(text.c_str(), "%f", &v) == 1 && std::isfinite(v) && v >= 0 && v <= kMaxReal) field = v;
}

// The element's whole text, as the DOM's text property gives it: every text below it.
std::string WholeText(pugi::xml_node node) {
  std::string text;
  // Iterative depth-first walk: it descends to a first child when there is one. Otherwise it
  // climbs until a node has a next sibling, stopping on reaching node itself, so text outside the
  // element is never read.
  for (pugi::xml_node n = node.first_child(); n;) {
    if (n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) text += n.value();
    if (n.first_child()) {
      n = n.first_child();
      continue;
    }
    while (n && !n.next_sibling() && n != node) n = n.parent();
    if (!n || n == node) break;
    n = n.next_sibling();
  }
  return text;
}

enum class Form { kInteger, kEven, kReal, kChannel, kText, kPng };

// field points into the OsdLayout being filled. Its real type follows form: int for the integer
// and even forms, float for kReal, uint8_t for kChannel, std::string for kText.
struct Key {
  const char* name;
  Form form;
  void* field;    // none for the PNG keys
  // Index into state_images and state_image_names, from 0 to 3.
  int state = 0;  // the PNG keys' play state
};

}  // namespace

std::string OsdImagePath(const std::string& work_folder, const std::string& name) {
  // Rejects names that could leave the image folder: "../x", "a/b" and "." give an empty path,
  // while "Play.png" gives work_folder/Temp/Image/Play.png.
  if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos || name == ".") {
    return {};
  }
  return work_folder + "/" + kOsdImageFolder + "/" + name;
}

int LoadLayout(OsdLayout& l, const std::string& work_folder, const std::string& path) {
  auto bytes = base::read_regular_file(path, kMaxLayoutFileSize);
  // A missing, irregular or oversized file returns 0 before anything in the layout is written.
  if (!bytes) return 0;
  pugi::xml_document doc;
  if (!doc.load_buffer(bytes->data(), bytes->size(), pugi::parse_default, pugi::encoding_auto)) return 0;
  pugi::xml_node root = doc.document_element();
  if (!root) return 0;

  const Key keys[] = {
      {"TitlePositionX", Form::kEven, &l.TitlePositionX},
      {"TitlePositionY", Form::kInteger, &l.TitlePositionY},
      {"ProgressLength", Form::kInteger, &l.ProgressLength},
      {"DurationPositionX", Form::kEven, &l.DurationPositionX},
      {"DurationPositionY", Form::kInteger, &l.DurationPositionY},
      {"TimePositionY", Form::kInteger, &l.TimePositionY},
      {"ProgressBarStartX", Form::kEven, &l.ProgressBarStartX},
      {"ProgressBarStartY", Form::kInteger, &l.ProgressBarStartY},
      {"ProgressBarEndX", Form::kEven, &l.ProgressBarEndX},
      {"FontFamily", Form::kText, &l.FontFamily},
      {"TitleFontSize", Form::kReal, &l.TitleFontSize},
      {"DurationFontSize", Form::kReal, &l.DurationFontSize},
      {"ProgressBarWidth", Form::kReal, &l.ProgressBarWidth},
      {"TitleTextColorA", Form::kChannel, &l.TitleTextColor.a},
      {"TitleTextColorR", Form::kChannel, &l.TitleTextColor.r},
      {"TitleTextColorG", Form::kChannel, &l.TitleTextColor.g},
      {"TitleTextColorB", Form::kChannel, &l.TitleTextColor.b},
      {"ProgressBarColorA", Form::kChannel, &l.ProgressBarColor.a},
      {"ProgressBarColorR", Form::kChannel, &l.ProgressBarColor.r},
      {"ProgressBarColorG", Form::kChannel, &l.ProgressBarColor.g},
      {"ProgressBarColorB", Form::kChannel, &l.ProgressBarColor.b},
      {"PlayStateX", Form::kInteger, &l.PlayStateX},
      {"PlayStateY", Form::kInteger, &l.PlayStateY},
      {"VolumeBarX", Form::kInteger, &l.VolumeBarX},
      {"VolumeBarY", Form::kInteger, &l.VolumeBarY},
      {"VolumeBarColorA", Form::kChannel, &l.VolumeBarColor.a},
      {"VolumeBarColorR", Form::kChannel, &l.VolumeBarColor.r},
      {"VolumeBarColorG", Form::kChannel, &l.VolumeBarColor.g},
      {"VolumeBarColorB", Form::kChannel, &l.VolumeBarColor.b},
      {"VolumePositionX", Form::kInteger, &l.VolumePositionX},
      {"VolumePositionY", Form::kInteger, &l.VolumePositionY},
      {"VolumeTitle", Form::kText, &l.VolumeTitle},
      {"PNGPlayFilename", Form::kPng, nullptr, kOsdPlay},
      {"PNGPauseFilename", Form::kPng, nullptr, kOsdPause},
      {"PNGFFFilename", Form::kPng, nullptr, kOsdFastForward},
      {"PNGRWFilename", Form::kPng, nullptr, kOsdRewind},
  };

  // Comments and processing instructions under the root hold no values.
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    for (const Key& key : keys) {
      // pugixml's find_node returns the first matching element below child, depth first.
      pugi::xml_node found = child.find_node([&](pugi::xml_node n) {
        return n.type() == pugi::node_element && std::string_view(n.name()) == key.name;
      });
      if (!found) continue;
      const std::string text = WholeText(found);
      switch (key.form) {
        case Form::kInteger:
          *static_cast<int*>(key.field) = ToInteger(text);
          break;
        case Form::kEven:
          *static_cast<int*>(key.field) = ToInteger(text) & ~1;
          break;
        case Form::kReal:
          ToReal(text, *static_cast<float*>(key.field));
          break;
        case Form::kChannel:
          *static_cast<std::uint8_t*>(key.field) = ToChannel(text);
          break;
        case Form::kText:
          *static_cast<std::string*>(key.field) = text;
          break;
        case Form::kPng: {
          // Only a file of the image folder that decodes replaces the state's image.
          const auto state = static_cast<std::size_t>(key.state);
          const std::string file = OsdImagePath(work_folder, text);
          if (file.empty()) break;
          auto image = gdi::load_png(file);
          if (!image) break;
          // The name is stored only together with a decoded image, so the two arrays stay in step.
          l.state_images[state] = std::make_shared<const gdi::Image>(std::move(*image));
          l.state_image_names[state] = text;
          break;
        }
      }
    }
  }
  // Also 1 when no key matched; the defaults then stay.
  return 1;
}

}  // namespace qbx::uiengine
