/*
 * Checks the netascii encoder and decoder by running data through them block by block, as a TFTP
 * sender and receiver would. encode_blocks fills fixed-size blocks from one NetasciiEncoder and
 * keeps calling it while it still owes output, so a line-end pair can span two blocks.
 * decode_blocks runs one NetasciiDecoder over every block in order, then calls finish to collect a
 * byte still held back at the end. The tests check the wire form of line ends, pairs cut by a
 * block boundary, and round trips of random data at several block sizes.
 */
#include "server/tftp/netascii.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace zelsms::tftp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(const std::string& s) { return {s.begin(), s.end()}; }

// Encodes all of `in` in blocks of block_size, as a sender fills its blocks.
std::vector<Bytes> encode_blocks(const Bytes& in, std::size_t block_size) {
  NetasciiEncoder enc;
  std::vector<Bytes> blocks;
  std::size_t at = 0;
  for (;;) {
    Bytes block(block_size);
    std::size_t o = 0;
    // Keep going while the block has room and either input is left or the encoder still owes
    // bytes; without owes() a CR written last into a block would lose the LF or NUL that must
    // follow it.
    while (o < block_size && (at < in.size() || enc.owes())) {
      std::size_t used = 0;
      // convert reads from the input not yet taken, reports in used how many input bytes it
      // consumed, and returns how many bytes it wrote into the rest of the block.
      o += enc.convert(std::span<const std::uint8_t>(in).subspan(at), &used, std::span(block).subspan(o));
      at += used;
    }
    block.resize(o);
    blocks.push_back(block);
    // A short block ends the transfer. When the output is an exact multiple of block_size, the
    // loop runs once more and pushes an empty block as the end marker.
    if (o < block_size) return blocks;
  }
}

Bytes decode_blocks(const std::vector<Bytes>& blocks) {
  NetasciiDecoder dec;
  Bytes out;
  for (const auto& b : blocks) {
    // The buffer has one byte more than the block, so a CR held back from the previous block can
    // be written ahead of this block's bytes.
    Bytes part(b.size() + 1);
    part.resize(dec.convert(b, part.data()));
    out.insert(out.end(), part.begin(), part.end());
  }
  std::uint8_t last;
  // Without this step a lone CR at the very end of the data would be lost.
  if (dec.finish(&last)) out.push_back(last);
  return out;
}

Bytes join(const std::vector<Bytes>& blocks) {
  Bytes all;
  for (const auto& b : blocks) all.insert(all.end(), b.begin(), b.end());
  return all;
}

TEST(Netascii, LineEndsOnTheWire) {
  // LF goes out as CR LF and a bare CR as CR NUL. The decoder reverses both and leaves a CR that
  // is followed by any other byte, such as "d", unchanged.
  EXPECT_EQ(join(encode_blocks(bytes("a\nb\rc"), 512)), bytes(std::string("a\r\nb\r\0c", 7)));
  EXPECT_EQ(decode_blocks({bytes(std::string("a\r\nb\r\0c\rd", 9))}), bytes("a\nb\rc\rd"));
}

TEST(Netascii, PairsSplitByABlockBoundary) {
  // 7 plain bytes and a line feed: CR ends block 1, LF starts block 2.
  auto blocks = encode_blocks(bytes("1234567\n8"), 8);
  ASSERT_EQ(blocks.size(), 2u);
  EXPECT_EQ(blocks[0], bytes("1234567\r"));
  EXPECT_EQ(blocks[1], bytes("\n8"));
  EXPECT_EQ(decode_blocks(blocks), bytes("1234567\n8"));
  // A trailing carriage return on its own survives the trip.
  EXPECT_EQ(decode_blocks(encode_blocks(bytes("1234567\r"), 8)), bytes("1234567\r"));
}

TEST(Netascii, RoundTripsAnyBytesAtAnyBlockSize) {
  std::mt19937 rng(7);
  // With a block size of 1, every two-byte line end is split across a block boundary.
  for (std::size_t block_size : {1u, 2u, 3u, 8u, 512u}) {
    Bytes in(3000);
    for (auto& b : in) {
      // CR, LF and NUL each take one case in eight; the other five cases are random bytes, which
      // can also be those values.
      int r = static_cast<int>(rng() % 8);
      b = r == 0 ? '\r' : r == 1 ? '\n' : r == 2 ? 0 : static_cast<std::uint8_t>(rng());
    }
    auto blocks = encode_blocks(in, block_size);
    // Every block except the last must be full; a block that came out short in the middle would
    // end a real transfer early.
    for (std::size_t i = 0; i + 1 < blocks.size(); ++i) ASSERT_EQ(blocks[i].size(), block_size);
    EXPECT_EQ(decode_blocks(blocks), in) << block_size;
  }
}

}  // namespace
}  // namespace zelsms::tftp
