// Kind, picture height and byte rate of a recording, with and without an index file,
// the recording cut into two parts at a chosen place.
#include <unistd.h>

#include <algorithm>
#include <string>

#include "filters/zelfread/index_header.h"
#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/stream_probe.h"
#include "fuzz/zelfread_fuzz_support.h"

using namespace zelfread;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The input is a flag byte whose low bit asks for an index file, then the index header, a
  // two-byte big-endian cut hint and the recording.
  if (size < 1 + index_format::kHeaderSize + 2) return 0;
  const bool with_index = data[0] & 1;
  const uint8_t* header = data + 1;
  const size_t cut_hint = static_cast<size_t>(data[1 + index_format::kHeaderSize]) << 8 |
                          data[2 + index_format::kHeaderSize];
  data += 3 + index_format::kHeaderSize;
  size -= 3 + index_format::kHeaderSize;
  // The cut falls at sixteen times the hint, capped at the recording's size: hint bytes 0x01 0x00
  // cut at 4,096.
  const size_t cut = std::min(size, cut_hint * 16);

  first_pack_kind(data, size);
  first_pack_clock(data, size);
  radio_byte_rate(data, size);
  first_vertical_size(data, size);

  const std::string& dir = zelfread_fuzz::folder();
  const std::string main = dir + "/rec.mpg";
  const std::string part = dir + "/rec#1.mpg";
  const std::string index = dir + "/rec.img";
  // The first cut bytes go to the main file and the rest to the part file, so either may be empty.
  if (!zelfread_fuzz::write_file(main, data, cut) || !zelfread_fuzz::write_file(part, data + cut, size - cut)) return 0;
  if (with_index) {
    if (!zelfread_fuzz::write_file(index, header, index_format::kHeaderSize)) return 0;
  } else {
    // The folder is shared by every input, so an index left by an earlier input is removed.
    unlink(index.c_str());
  }
  zelfread_fuzz::InstantClock clock;
  zelfread_fuzz::QuietOwner owner;
  PartFileReader reader("C:\\zelQuib.mpg", &owner, 1, clock);
  if (reader.Open(main) != 0) return 0;
  reader.DetectKind();
  reader.DetectPal();
  reader.ByteRate();
  reader.AvailableSize();
  reader.CircularSizeMB();
  reader.IsCircular();
  reader.SeekTo(reader.TotalSize() / 2);
  return 0;
}
