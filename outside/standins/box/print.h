#pragma once
// How the box program shows what a server sent.
#include <cstdint>
#include <string>
#include <vector>

namespace qbx::box {

// Bytes as upper-case hexadecimal, two digits each.
std::string hex(const std::vector<std::uint8_t>& bytes);
// Text with line feeds and other unprintable bytes escaped.
std::string printable(const std::string& text);

}  // namespace qbx::box
