#pragma once
// Scanning of MPEG program streams and MPEG audio files as raw bytes, and the
// fast-forward and rewind steps that the streaming server builds from I-frames
// without decoding.
//
// A connection record embeds one MpegStreamState (about 2.5 MiB: allocate it on the
// heap with the record). Its scan state is cleared at every open; its buffers are
// the connection's block buffer (with room for carried bytes in front of it), the
// I-frame assembly buffer, the trick-play output buffer and the elementary-stream
// buffer of extracts.
#include <cstddef>
#include <cstdint>
#include <span>

#include "server/core/sfile.h"

namespace zelsms {

constexpr uint32_t kMpegBlockSize = 1u << 20;          // forward scans read 1 MiB at a time
constexpr uint32_t kMpegRewindBlockSize = 256u << 10;  // the backward search reads 256 KiB
// The header scans at an open read 64 KiB at a time: a box that only plays then touches
// no more of its block buffer than its own reads do.
constexpr uint32_t kMpegOpenScanPiece = 64u << 10;
static_assert(kMpegOpenScanPiece <= kMpegBlockSize);
constexpr uint32_t kMpegFrameBufferSize = 512u << 10;  // assembly, output and elementary stream
constexpr uint32_t kMpegSeqHdrMax = 2037;              // longest stored sequence header
constexpr uint32_t kMpegIndexMax = 200;                // packets of one I-frame
constexpr int64_t kMpegSeqHdrScanLimit = 10ll << 20;   // sequence header within the first 10 MiB
constexpr int64_t kMpegAudioScanLimit = 1ll << 20;     // audio header within the first 1 MiB
// Bytes kept between blocks: the sequence header scan needs 12 bytes to test a
// start code, the I-frame scan 7, the audio scan 4; the backward search keeps 5.
constexpr uint32_t kMpegSeqCarryMax = 11;
constexpr uint32_t kMpegIframeCarryMax = 6;
constexpr uint32_t kMpegAudioCarryMax = 3;
constexpr uint32_t kMpegRscanCarry = 5;
// Room in front of the block; holds the longest carry and keeps the block on a cache
// line, where the kernel's copy of each read is fastest.
constexpr uint32_t kMpegCarryRoom = 64;
static_assert(kMpegCarryRoom >= kMpegSeqCarryMax && kMpegCarryRoom >= kMpegIframeCarryMax &&
              kMpegCarryRoom >= kMpegAudioCarryMax);
// Longest first-read header: a 9-byte PES header and the stored sequence header.
constexpr uint32_t kMpegFirstReadHdrMax = 9 + kMpegSeqHdrMax;

// Box statuses of a backward trick-play step.
constexpr uint8_t kMpegStatusReadFailed = 4;
constexpr uint8_t kMpegStatusSeekFailed = 6;

struct MpegIndexEntry {
  int64_t position = 0;  // file position, or offset in the scanned block
  uint32_t size = 0;     // PES_packet_length + 6
};

struct MpegScanState {
  // Stored sequence header: from its start code up to the following GOP header.
  uint32_t seqhdr_len = 0;
  uint8_t seqhdr[kMpegSeqHdrMax] = {};

  // Sequence header values.
  int64_t seqhdr_pos = 0;
  int64_t gop_pos = 0;
  uint16_t horizontal_size = 0;
  uint16_t vertical_size = 0;
  uint8_t aspect_ratio = 0;
  uint8_t frame_rate = 0;
  uint32_t bit_rate = 0;  // 18 bits, units of 400 bit/s

  // Audio header values.
  uint8_t audio_id = 0;
  uint8_t audio_layer = 0;
  uint8_t audio_bitrate_index = 0;
  uint8_t audio_sampling_index = 0;
  uint8_t audio_padding = 0;
  uint8_t audio_mode = 0;
  uint8_t audio_mode_ext = 0;

  int stream_type = -1;  // -1 undetermined, 0 MPEG-1, 1 MPEG-2

  // iframe_scan
  int iscan_state = 0;
  int64_t pkt_pos = 0;
  uint32_t pkt_size = 0;
  bool pkt_stored = false;
  // MPEG-2: the front of the packet that carries the next picture's start, up to that
  // start; it holds the I-frame's last bytes. Set when the scan returns a whole I-frame.
  int64_t tail_pos = 0;
  uint32_t tail_size = 0;
  uint32_t iscan_carry_len = 0;
  uint8_t iscan_carry[kMpegIframeCarryMax] = {};
  int64_t iscan_consumed = 0;  // block positions: bytes of the last block not carried

  // iframe_index
  uint32_t index_count = 0;
  MpegIndexEntry index[kMpegIndexMax] = {};
  int gop_flag = 1;

  // iframe_rscan
  int rscan_state = 0;
  uint32_t rscan_carry_len = 0;
  uint8_t rscan_carry[kMpegRscanCarry] = {};

  // Sequence header and audio scans.
  int vparam_state = 0;
  uint32_t vparam_carry_len = 0;
  uint8_t vparam_carry[kMpegSeqCarryMax] = {};
  uint32_t audio_carry_len = 0;
  uint8_t audio_carry[kMpegAudioCarryMax] = {};
};

struct MpegStreamState {
  MpegScanState scan;

  // Block buffer with room for carried bytes directly in front of it.
  alignas(64) uint8_t block_area[kMpegCarryRoom + kMpegBlockSize];
  uint8_t assembly[kMpegFrameBufferSize];
  uint8_t output[kMpegFrameBufferSize];
  uint8_t es[kMpegFrameBufferSize];

  uint8_t* block() { return block_area + kMpegCarryRoom; }
  // At every open.
  void clear() { scan = MpegScanState{}; }
};

// Bit rate of the found audio frame in kbit/s; 0 for a reserved layer.
uint16_t mpeg_audio_bit_rate(const MpegScanState& scan);

// True (1) when a sequence header followed within 2,037 bytes by a GOP header lies in
// the first 10 MiB from start: fills the values and the stored header and leaves the
// file at start. 0 when not. -1 when the stored header could not be read back after
// it was found ("SMS server fatal error #6" is written): the caller ends the process.
int _scan_seqhdr(MpegStreamState& st, const SFile& file, int64_t start);
// One block of the sequence header scan; block_pos is the file position of its first
// byte (carried bytes included). 1 when the GOP header after it was found.
int vparam_scan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos);

// True when an MPEG audio frame header lies in the first 1 MiB from start: fills the
// audio values and leaves the file at the header.
bool _scan_audhdr(MpegStreamState& st, const SFile& file, int64_t start);
// One block of the audio scan; true and the header's file position when found.
bool audhdr_scan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos,
                 int64_t* found);

// Empties the index and restarts the I-frame scan (state 0, GOP flag 1, no carry).
void iframe_scan_reset(MpegStreamState& st);
// Puts the I-frame scan's carried bytes in front of the block buffer (st.block(),
// holding length bytes just read) and returns where the block now starts; length
// grows by the carry.
uint8_t* getsbuf(MpegStreamState& st, uint32_t* length);
// Feeds one block to the I-frame index scan. With a file, positions are file
// positions (the block's first byte lies length bytes before the file's position);
// without, they count from the block's first byte (entries of earlier blocks get
// negative positions). 1 when an I-frame's packet list is complete (it may be empty
// when the I-frame had too many packets), else 0.
int iframe_scan(MpegStreamState& st, const uint8_t* block, size_t length, const SFile* file);
// The backward search over one block at block_pos: the file position of the video
// PES header carrying the last I-picture found, or -1 (the state carries on into the
// block before). Clear with iframe_rscan_reset before a new search.
int64_t iframe_rscan(MpegStreamState& st, const uint8_t* block, size_t length, int64_t block_pos);
void iframe_rscan_reset(MpegStreamState& st);

// Assembles the indexed packets, then the tail (if any), into st.assembly. From a file: the total (0 when the
// index is empty), kMpegAssembleShortRead when a packet cannot be read back whole
// (truncated file), kMpegAssembleTooLarge when the packets exceed the buffer (nothing
// is read then). From a block (positions from the block's first byte): the total, or
// 0 when a packet lies outside the block or the packets exceed the buffer.
constexpr int64_t kMpegAssembleShortRead = -1;
constexpr int64_t kMpegAssembleTooLarge = -2;
int64_t assemble_iframe_from_file(MpegStreamState& st, const SFile& file);
uint32_t assemble_iframe_from_block(MpegStreamState& st, const uint8_t* block, size_t length);

// Turns total assembled bytes into the box's I-frame in st.output; its size, 0 on failure.
uint32_t extracts(MpegStreamState& st, uint32_t total);

// Writes the first-read header (PES header of the stream's type and the stored
// sequence header) into out; its length, or 0 when out is too small.
uint32_t fakepepkthdr(const MpegStreamState& st, std::span<uint8_t> out);

// From the file's position, the first packet's position of the next complete I-frame.
bool _round2if(MpegStreamState& st, const SFile& file, int64_t* position);

// One trick-play step of a direct file: size bytes of the I-frame in st.output.
struct MpegFastResult {
  uint32_t size = 0;
  uint8_t end_flag = 0;  // an I-frame was found but gave nothing to send
  uint8_t status = 0;    // 0, or kMpegStatusReadFailed / kMpegStatusSeekFailed (backward)
};
MpegFastResult mpeg_fast_forward(MpegStreamState& st, const SFile& file);
MpegFastResult mpeg_fast_backward(MpegStreamState& st, const SFile& file);

}  // namespace zelsms
