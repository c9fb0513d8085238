#pragma once
// What an ASF file's header says of its length, read from the header objects themselves:
// libavformat drops the header's play duration when the file is shorter than the header
// says (a file cut short), and then knows no length at all.
#include <cstdint>

namespace qbx::dshow::av {

class ByteSource;

// The play duration less the preroll (100 ns) of the File Properties Object; -1 when the
// file has none, or one of a broadcast (whose durations mean nothing).
int64_t read_asf_duration(ByteSource& source);

}  // namespace qbx::dshow::av
