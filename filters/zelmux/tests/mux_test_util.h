#pragma once
// Hand-built MPEG units and packets, a recording pack sink and a reader of the packs the
// multiplexer wrote, for the multiplexer's tests.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "filters/zelmux/pack_writer.h"
#include "testkit/mpeg_builder.h"

namespace zelmux::test {

using Bytes = std::vector<uint8_t>;

using qbx::testkit::mpeg::cat;
using qbx::testkit::mpeg::gop_header;
// Sequence header with frame_rate_code rate (3 = 25 fps), 13 bytes.
Bytes seq_header(uint8_t rate_code = 3);
// Picture with temporal_reference tref and n bytes of slice data without start codes.
Bytes picture(unsigned tref, size_t n, unsigned type = 1);
// Layer II frame header bytes: 48 kHz at 192 kbit/s unless told.
Bytes audio_frame(uint8_t b2 = 0xA4, size_t fill = 0);  // fill 0: the frame's own length
// A subpicture PES packet as a subtitle sample (total bytes n, at least 16).
Bytes subpicture(size_t n, int64_t pts = 90000, uint8_t flags = 0x80);
// A PES packet around payload, with a PTS when given.
Bytes pes(uint8_t stream, const Bytes& payload, std::optional<int64_t> pts, int length_override = -1);
// A small valid DVD subpicture (2x2 pixels) in a PES packet.
Bytes dvd_subpicture_packet(int64_t pts);

class RecordingSink : public PackSink {
 public:
  uint8_t* acquire(size_t n) override;
  bool deliver(size_t n) override;
  Bytes out;
  size_t packs = 0;
  int refuse_acquire = 0;  // acquires that fail before the next succeeds
  bool refuse_deliver = false;

 private:
  Bytes buffer_;
};

struct PesInfo {
  size_t pack;      // index of the pack
  size_t offset;    // offset in the pack
  uint8_t stream;
  Bytes header;     // bytes 6 .. 9 + header data length
  Bytes payload;
  std::optional<int64_t> pts;
  bool pstd = false;
};
struct PackInfo {
  int64_t scr;
  uint32_t mux_rate_field;
  unsigned stuffing;
};
// Splits packs of size n; false (and a message) when the bytes are not packs as written.
bool read_packs(const Bytes& b, size_t n, std::vector<PackInfo>* packs, std::vector<PesInfo>* pes, std::string* why);

std::string md5_hex(const Bytes& b);
Bytes read_file(const std::string& path);
void write_file(const std::string& path, const Bytes& b);

}  // namespace zelmux::test
