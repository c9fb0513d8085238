#include "server/mpeg/tests/mpeg_test_util.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>

namespace zelsms::mpegtest {

void append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes filler(size_t n, uint8_t value) { return Bytes(n, value); }

Bytes seq_header(uint16_t width, uint16_t height, uint32_t bit_rate) {
  // aspect 1, frame rate 3 (25 Hz); marker, VBV and flags after the bit rate.
  return {0x00, 0x00, 0x01, 0xB3,
          static_cast<uint8_t>(width >> 4),
          static_cast<uint8_t>(((width & 0x0F) << 4) | (height >> 8)),
          static_cast<uint8_t>(height),
          0x13,
          static_cast<uint8_t>(bit_rate >> 10),
          static_cast<uint8_t>(bit_rate >> 2),
          static_cast<uint8_t>(((bit_rate & 3) << 6) | 0x20),
          0x40, 0x20};
}

Bytes gop_header() { return {0x00, 0x00, 0x01, 0xB8, 0x00, 0x08, 0x00, 0x40}; }

Bytes picture(unsigned type, size_t slice_bytes) {
  Bytes b = {0x00, 0x00, 0x01, 0x00, 0x00, static_cast<uint8_t>(type << 3), 0xF8, 0x00};
  Bytes slice = {0x00, 0x00, 0x01, 0x01};
  append(b, slice);
  append(b, filler(slice_bytes));
  return b;
}

Bytes pack_header() { return {0x00, 0x00, 0x01, 0xBA, 0x21, 0x00, 0x01, 0x00, 0x01, 0x80, 0x00, 0x01}; }

Bytes pes(const Bytes& payload, bool mpeg2, int length_override) {
  Bytes h = mpeg2 ? Bytes{0x80, 0x00, 0x00} : Bytes{0x0F};
  size_t len = h.size() + payload.size();
  if (length_override >= 0) len = static_cast<size_t>(length_override);
  Bytes b = {0x00, 0x00, 0x01, 0xE0, static_cast<uint8_t>(len >> 8), static_cast<uint8_t>(len)};
  append(b, h);
  append(b, payload);
  return b;
}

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

std::unique_ptr<MpegStreamState> new_state() { return std::make_unique<MpegStreamState>(); }

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "mpeg_test_XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) ADD_FAILURE() << "mkdtemp failed";
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string TempDir::file(const std::string& name, const Bytes& content) const {
  std::string p = (path_ / name).string();
  std::ofstream(p, std::ios::binary)
      .write(reinterpret_cast<const char*>(content.data()), static_cast<std::streamsize>(content.size()));
  return p;
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

int64_t tell(const SFile& f) {
  int64_t pos = -1;
  EXPECT_EQ(sftell(f, &pos), 0);
  return pos;
}

std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) {
    if (status) *status = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

}  // namespace zelsms::mpegtest
