#pragma once
// Helpers of the scanners shared between their files (and the index benchmark).
#include <cstddef>
#include <cstdint>
#include <functional>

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

// Bytes the file scans read at a time. Each piece is read into the front of the block
// buffer and scanned there: those lines stay in the processor's cache from piece to
// piece, for the kernel's copy as for the scan, where a whole 1 MiB block would not fit.
// 256 KiB still sits well inside a core's L2 and halves the read calls of 128 KiB,
// whose fixed cost is most of what a read adds over the copy.
constexpr uint32_t kMpegScanPiece = 256u << 10;

// Called where the scan of a block ends early (with its result, 0 or 1); true to scan on
// in the same block right after the start code that ended it.
using ScanGoOn = std::function<bool(int result)>;

// Reads the next block of the file (kMpegBlockSize bytes from its position, fewer at its
// end) piece bytes at a time and runs the I-frame scan over each piece with the carried
// bytes in front: the results and the carry are those of one call over the whole block.
// Where the scan ends early and go_on (if any) does not say to scan on, the rest of the
// block is read unscanned and that result is returned, so the file stands at the block's
// end as after one read of it. -1 when nothing was read. *bytes (if given) receives the
// bytes read.
int scan_file_block(MpegStreamState& st, const SFile& file, uint32_t piece = kMpegScanPiece,
                    const ScanGoOn& go_on = {}, uint32_t* bytes = nullptr);

// Reads blocks from the file's position and runs the I-frame scan until it returns 1
// (true) or a read gives nothing (false).
bool scan_to_iframe(MpegStreamState& st, const SFile& file);

}  // namespace zelsms::mpegscan
