#pragma once
// One box's streaming connection: its socket, its stream and the buffers of the scans.
#include <cstdint>
#include <memory>
#include <string>

#include "server/core/sfile.h"
#include "server/core/threads.h"
#include "server/mpeg/mpeg_stream.h"
#include "server/stream/keep_awake.h"
#include "server/stream/sshtp_msg.h"
#include "server/stream/stream_mark.h"
#include "server/stream/transcode_session.h"

namespace zelsms {

constexpr std::size_t kMaxStreamPath = 255;  // the stored path holds 256 bytes with its NUL
constexpr std::uint32_t kMaxReadCount = 1u << 20;  // the block buffer

enum StreamKind { kKindTranscoded = 0, kKindVideo = 1, kKindAudio = 2 };

struct sshtp_conn {
  ThreadRecord thread;
  int sock = -1;
  std::uint32_t addr = 0;  // network order
  std::uint16_t port = 0;

  // The stream: the open file (its descriptor is the stream id on the wire).
  std::int32_t stream_id = -1;
  SFile file;
  std::int64_t size = 0;
  std::string path;
  int kind = kKindTranscoded;
  // Block buffer, sequence header, scan state and trick-play buffers. Not zero-filled:
  // a box touches only the buffers it uses, so an idle or reading box costs little.
  std::unique_ptr<MpegStreamState> mpeg = std::make_unique_for_overwrite<MpegStreamState>();

  // Read-ahead block: bytes in the block buffer and the file position after them.
  bool ra_held = false;
  std::uint32_t ra_count = 0;
  std::int64_t ra_pos = 0;
  std::uint8_t last_type = 0;

  bool transcode = false;  // selects the transcoded handler table
  TranscodeSession session;

  KeepAwake awake;  // the connection's thread only
  StreamMark mark;

  sshtp_conn* next = nullptr;

  bool has_stream() const { return stream_id != -1; }
  // Back to a fresh record (the buffers are kept).
  void reset();
};

using sshtp_handler = int (*)(sshtp_conn*, sshtp_msg*);

// Sends the 40-byte header after the per-box lock wait; 1, or 0 when the send failed.
int sshtp_reply(sshtp_conn* conn, sshtp_msg* msg);
// Sends the header and then count bytes of data, after one lock wait; 1, or 0.
int sshtp_reply_data(sshtp_conn* conn, sshtp_msg* msg, const void* data, std::size_t count);

}  // namespace zelsms
