#include <array>

#include "common/xml/xml.h"

namespace qbx::common {
namespace {

// Token n is "._", n hyphens, ".-_"; the text each stands for, by n - 1.
constexpr std::array<const char*, 26> kTokenText = {
    "!", "`", "~", "^", "%", "]", "[", "}", "{", "&", " ", "\\", ":\\",
    ")", "(", ",", "#", "$", ";", "@", "=", "+", "'", "?",
    "\xC2\xB0",  // U+00B0 degree sign
    "\xC2\xB4",  // U+00B4 acute accent
};

}  // namespace

std::string CXML::UnescapePath(std::string_view text) {
  std::string out(text);
  if (out.find("._") == std::string::npos) return out;
  // From the longest token down, each pass over the whole text before the next.
  for (std::size_t n = kTokenText.size(); n >= 1; --n) {
    std::string token = "._" + std::string(n, '-') + ".-_";
    std::size_t pos = out.find(token);
    if (pos == std::string::npos) continue;
    std::string next;
    std::size_t from = 0;
    for (; pos != std::string::npos; pos = out.find(token, from)) {
      next.append(out, from, pos - from);
      next += kTokenText[n - 1];
      from = pos + token.size();
    }
    next.append(out, from, std::string::npos);
    out.swap(next);
  }
  return out;
}

}  // namespace qbx::common
