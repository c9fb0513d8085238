#pragma once
// Builders of small MPEG layouts, temporary folders and files for the scanner tests.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "server/mpeg/mpeg_stream.h"
#include "testkit/mpeg_builder.h"

namespace zelsms::mpegtest {

using Bytes = std::vector<uint8_t>;
using qbx::testkit::mpeg::append;
using qbx::testkit::mpeg::gop_header;

Bytes filler(size_t n, uint8_t value = 0x55);  // bytes without any start code
Bytes seq_header(uint16_t width, uint16_t height, uint32_t bit_rate);
// Picture header of the given coding type (1 I, 2 P, 3 B) followed by one slice of n bytes.
Bytes picture(unsigned type, size_t slice_bytes);
Bytes pack_header();
// One video PES packet around payload; MPEG-1 with no timestamps or MPEG-2 with an
// empty optional header. length_override sets PES_packet_length as given.
Bytes pes(const Bytes& payload, bool mpeg2, int length_override = -1);
// Cuts an elementary stream into PES packets of at most payload bytes each, each
// behind a pack header; offsets of the packets are stored when asked.
Bytes packetize(const Bytes& es, size_t payload, bool mpeg2, std::vector<size_t>* packet_offsets = nullptr);
// The same packets without pack headers, as an I-frame is assembled.
Bytes packets_only(const Bytes& es, size_t payload, bool mpeg2);

std::unique_ptr<MpegStreamState> new_state();

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name, const Bytes& content) const;

 private:
  std::filesystem::path path_;
};

Bytes read_file(const std::string& path);
int64_t tell(const SFile& f);

}  // namespace zelsms::mpegtest
