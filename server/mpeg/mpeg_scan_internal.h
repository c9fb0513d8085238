#pragma once
// Helpers of the scanners shared between their files (and the index benchmark).
#include <cstddef>
#include <cstdint>

#include "server/mpeg/mpeg_stream.h"

namespace zelsms::mpegscan {

// Places count carried bytes in front of the block buffer; the block's new start.
uint8_t* put_carry(MpegStreamState& st, const uint8_t* carry, uint32_t count);

// The I-frame scan over one block whose first byte is at base. block_positions: the
// index counts from the block's first byte (earlier entries are shifted back).
// stop receives the offset after the start code that ended the scan before the block's
// end: with a result, or with the rest of the block left unscanned (returning 0); it is
// not written when the scan used up the block.
int iframe_scan_at(MpegStreamState& st, const uint8_t* block, size_t length, int64_t base,
                   bool block_positions, size_t* stop);

// Reads blocks from the file's position and runs the I-frame scan until it returns 1
// (true) or a read gives nothing (false).
bool scan_to_iframe(MpegStreamState& st, const SFile& file);

}  // namespace zelsms::mpegscan
