#pragma once
// The PC's name as a picture for the box, which has no font of its own: rendered in the
// colours and size the box asks for and converted to the box's YCbCr 4:2:2 layout.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zelsms {

// What a box asks for in a TFTP name: the first 26 characters of a name of at least 32.
struct NameImageRequest {
  int width = 0;
  int height = 0;
  std::uint32_t foreground = 0;  // Windows colour value 0x00BBGGRR
  std::uint32_t background = 0;
  std::size_t size = 0;          // bytes the box wants
};

// nullopt when the name has fewer than 32 characters; fields not written in their exact
// form count as 0.
std::optional<NameImageRequest> parse_name_image_name(std::string_view tftp_name);

// Renders the name (qbx_server.txt in folder, else the host name; logo qbx_server.bmp in
// folder when present) at width x height with the two colours (0x00BBGGRR) and converts
// it. The result has exactly `size` bytes: the image, cut when it does not fit, zero
// filled after it. Width, height and size are bounded by the caller's limits below.
std::vector<std::uint8_t> render_name_image(const std::string& folder, int width, int height,
                                            std::uint32_t foreground_bgr, std::uint32_t background_bgr,
                                            std::size_t size);

// The name drawn: the text of qbx_server.txt in folder (its first 198 bytes as UTF-16
// little-endian, up to the first zero character), else the host name.
std::u16string name_image_text(const std::string& folder);

// Bytes of a converted picture: each row 2 x width bytes, one more for an odd width.
std::size_t name_image_bytes(int width, int height);

// Largest picture and output the server renders for a request from the network.
constexpr int kNameImageMaxWidth = 1024;
constexpr int kNameImageMaxHeight = 256;
constexpr std::size_t kNameImageMaxSize = 2 * 1024 * 256 + 1024;

}  // namespace zelsms
