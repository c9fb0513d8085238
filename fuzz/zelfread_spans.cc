// Span searches and packet stripping on arbitrary bytes, and the fast reads through a
// recording made of them, both ways, with a chosen buffer size.
#include <algorithm>
#include <string>
#include <vector>

#include "filters/zelfread/part_file_reader.h"
#include "filters/zelfread/span_search.h"
#include "fuzz/zelfread_fuzz_support.h"

using namespace zelfread;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  // Buffer size from the first two bytes: data[0] in steps of 1024, data[1] in steps of 4, plus
  // one, so from 1 to 262141; the bytes 1 and 1 give 1 + 1024 + 4 = 1029.
  const uint32_t buffer_size = 1 + (static_cast<uint32_t>(data[0]) << 10 | static_cast<uint32_t>(data[1]) << 2);
  // The low three bits choose where the reverse reads start, in eighths of the data, from 0 to
  // 7/8.
  const uint8_t seek_eighths = data[2] & 7;
  data += 3;
  size -= 3;
  // At most 1 MiB of the remaining bytes is used.
  const auto n = static_cast<uint32_t>(std::min<size_t>(size, 1u << 20));

  // The strip calls get a copy and a length they may change, so data stays intact for the searches
  // and the file below.
  std::vector<uint8_t> copy(data, data + n);
  uint32_t length = n;
  StripAudioPackets(copy.data(), length);
  StripPaddingPackets(copy.data(), length);
  find_code(data, n, kPictureCode, n / 3);
  find_code_back(data, n, n / 2 + 1, kPackCode);
  find_i_picture_back(data, n, n, n);

  const std::string& dir = zelfread_fuzz::folder();
  const std::string main = dir + "/spans.mpg";
  // The same bytes become the recording the reader opens; a failed write ends the run quietly.
  if (!zelfread_fuzz::write_file(main, data, n)) return 0;
  zelfread_fuzz::InstantClock clock;
  zelfread_fuzz::QuietOwner owner;
  PartFileReader reader("C:\\zelQuib.mpg", &owner, 1, clock);
  if (reader.Open(main) != 0) return 0;
  reader.DetectKind();
  if (!reader.recognised()) return 0;
  reader.EnableReading();
  std::vector<uint8_t> buffer(buffer_size);
  // At most 16 reads each way; any result other than 1 ends the loop.
  for (int i = 0; i < 16; ++i) {
    uint32_t got = buffer_size;
    if (reader.ReadFastForward(buffer.data(), got) != 1) break;
  }
  reader.SeekTo(static_cast<int64_t>(n) * seek_eighths / 8);
  for (int i = 0; i < 16; ++i) {
    uint32_t got = buffer_size;
    if (reader.ReadFastReverse(buffer.data(), got) != 1) break;
  }
  reader.SeekTo(0);
  uint32_t got = buffer_size;
  // One plain read from the start after the reverse reads.
  reader.ReadNext(buffer.data(), got);
  return 0;
}
