#pragma once
// Cuts a file of PES packets (a subtitle stream as samples, one packet each) into its
// packets. Bytes that begin no packet are skipped; a packet that runs past the end, or that
// gives no length, ends the list.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace graphtool {

struct Span {
  size_t offset;
  size_t size;
};

std::vector<Span> split_pes(const uint8_t* data, size_t size);

}  // namespace graphtool
