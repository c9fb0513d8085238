/*
 * Test helpers that build small MPEG-1 and MPEG-2 program streams from hand-made video elementary
 * bytes, using the testkit mpeg builders. seq_header and picture make the elementary bytes.
 * packetize cuts them into pack header and PES pairs, and packets_only into bare PES packets; both
 * wrap each chunk with pes under stream id 0xE0. TempDir makes a unique folder on construction and
 * removes it with its contents on destruction, and its file writes into it.
 */
#include "server/mpeg/tests/mpeg_test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace zelsms::mpegtest {

namespace mpeg = qbx::testkit::mpeg;

Bytes filler(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes seq_header(uint16_t width, uint16_t height, uint32_t bit_rate) {
  // aspect 1, 25 Hz, VBV 8, and one byte of what follows.
  return mpeg::cat({mpeg::sequence_header({width, height, 1, 3, bit_rate, true, 8}), {0x20}});
}

Bytes picture(unsigned type, size_t slice_bytes) {
  return mpeg::cat({mpeg::picture_header(0, type, 0x1F00), {0x00, 0x00, 0x01, 0x01}, filler(slice_bytes)});
}

Bytes pack_header() { return mpeg::mpeg1_pack_header(); }

Bytes pes(const Bytes& payload, bool mpeg2, int length_override) {
  return mpeg2 ? mpeg::mpeg2_pes(0xE0, payload, std::nullopt, 0x80, length_override)
               : mpeg::mpeg1_pes(0xE0, payload, length_override);
}

// Each chunk gets its own pack header, and the recorded offset is that of the PES packet just
// after it. 250 bytes with payload 100 give packets of 100, 100 and 50 bytes.
Bytes packetize(const Bytes& es, size_t payload, bool mpeg2, std::vector<size_t>* packet_offsets) {
  Bytes out;
  for (size_t at = 0; at < es.size(); at += payload) {
    append(out, pack_header());
    if (packet_offsets) packet_offsets->push_back(out.size());
    size_t n = std::min(payload, es.size() - at);
    append(out, pes(Bytes(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n)), mpeg2));
  }
  return out;
}

Bytes packets_only(const Bytes& es, size_t payload, bool mpeg2) {
  Bytes out;
  for (size_t at = 0; at < es.size(); at += payload) {
    size_t n = std::min(payload, es.size() - at);
    append(out, pes(Bytes(es.begin() + static_cast<long>(at), es.begin() + static_cast<long>(at + n)), mpeg2));
  }
  return out;
}

// make_unique value-initialises the state, so each test starts from a fresh one.
std::unique_ptr<MpegStreamState> new_state() { return std::make_unique<MpegStreamState>(); }

TempDir::TempDir() {
  // mkdtemp replaces the trailing XXXXXX in place, so tmpl then names the created folder.
  std::string tmpl = (std::filesystem::temp_directory_path() / "mpeg_test_XXXXXX").string();
  // A failure is recorded as a non-fatal test failure, and construction goes on.
  if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing when removal fails.
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const Bytes& content) const {
  std::string p = (path_ / name).string();
  // The stream is a temporary, so the file is flushed and closed before the path is returned. An
  // existing file of that name is truncated.
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return p;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads every byte; a file that cannot be opened gives an empty vector.
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t tell(const SFile& f) {
  // If sftell fails, -1 is returned and the test gets a non-fatal failure.
  int64_t pos = -1;
  EXPECT_EQ(sftell(f, &pos), 0);
  return pos;
}

}  // namespace zelsms::mpegtest
