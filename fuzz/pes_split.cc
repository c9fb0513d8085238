// graphtool's splitter of subtitle files into PES packets, on arbitrary bytes: every span
// lies inside the input and begins with a packet start code.
#include <cstdlib>

#include "outside/standins/graphtool/pes_split.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  size_t end = 0;
  for (const graphtool::Span& s : graphtool::split_pes(data, size)) {
    if (s.offset < end || s.size < 6 || s.offset + s.size > size) abort();
    if (data[s.offset] != 0 || data[s.offset + 1] != 0 || data[s.offset + 2] != 1) abort();
    end = s.offset + s.size;
  }
  return 0;
}
