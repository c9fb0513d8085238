/*
 * Serves a box's requests on a stream read straight from a file, and hands to the transcoded
 * services any open whose extension and headers do not mark it as MPEG video or audio. Each
 * service writes a status into the request and sends it back as the reply. An open takes the box's
 * lock slot and close frees it. A read sends file bytes, then reads the next chunk ahead into the
 * same block; seek, fast read, close and direct_position undo that read-ahead first.
 */
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/sys/atoms.h"
#include "platform/share/shares.h"
#include "server/core/open_within.h"
#include "server/core/priority.h"
#include "server/net/socklib.h"
#include "server/smdb/smdb.h"
#include "server/stream/box_locks.h"
#include "server/stream/services.h"
#include "server/stream/sms_exit.h"

namespace zelsms {
namespace {

using qbx::base::trace;

constexpr int kNameWaitMs = 5000;
constexpr int kReadPauseMs = 40;

std::string g_root;  // canonical SSRV_ROOT, or empty

// The held chunk was read but not sent: ra_pos 196608 less ra_count 65536 puts the file back at
// 131072, its first unsent byte.
void drop_readahead(sshtp_conn* c) {
  if (!c->ra_held) return;
  c->ra_held = false;
  sfseek_abs(c->file, c->ra_pos - c->ra_count);
}

std::int64_t tell(const sshtp_conn* c) {
  std::int64_t pos = 0;
  sftell(c->file, &pos);
  return pos;
}

// True only for a '/'-separated component that is exactly "..": "a/../b" matches, "a..b" does not.
bool has_dotdot(const std::string& path) {
  std::size_t i = 0;
  while (i <= path.size()) {
    std::size_t j = path.find('/', i);
    if (j == std::string::npos) j = path.size();
    if (path.compare(i, j - i, "..") == 0 && j - i == 2) return true;
    i = j + 1;
  }
  return false;
}

// Opens a regular file that the box may read: no "..", inside the root when one is
// set (checked before anything is opened, so no FIFO or device is ever opened).
// The UI engine names files on this PC's shares in their UNC form: those open locally.
SFile open_stream_file(const std::string& name) {
  // An empty result, which is another computer's share, is refused as well.
  std::string path = local_stream_path(name);
  if (path.empty() || has_dotdot(path)) return SFile();
  int fd = open_regular_within(path, g_root);
  if (fd == -EACCES) trace("open stream: %s outside the root\n", path.c_str());
  return fd >= 0 ? SFile(fd) : SFile();
}

void add_atom(const std::optional<std::string>& identity, const char* prefix) {
  if (identity) box_atom_add(*identity, prefix);
}

void delete_atom(const std::optional<std::string>& identity, const char* prefix) {
  if (identity) box_atom_delete(*identity, prefix);
}

// The drop-off is taken while the file is still open, since direct_position must undo the
// read-ahead and read the file's position.
void close_direct(sshtp_conn* c) {
  std::int64_t drop = dropoff_at(c->size, direct_position(c));
  sfclose(c->file);
  c->stream_id = -1;
  c->transcode = false;
  smdb_record(c->path, drop);
}

}  // namespace

std::string local_stream_path(const std::string& name) {
  if (!name.starts_with("//")) return name;
  auto local = qbx::share::unc_to_local(name);
  return local ? *local : std::string();  // another computer's share is not ours to open
}

// Only the last component counts: "dir.x/file" gives "", and "a.b.MPG" gives "MPG".
std::string extension_of(const std::string& path) {
  auto slash = path.rfind('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  auto dot = name.rfind('.');
  return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

// An empty root clears g_root; a root that cannot be made canonical is kept as given.
void set_stream_root(const std::string& root) {
  g_root.clear();
  if (root.empty()) return;
  g_root = canonical_folder(root);
  if (g_root.empty()) g_root = root;  // a root that does not exist lets nothing through
}

// Leaves the file at the first unsent byte; sent_position computes the same number without moving
// the file.
std::int64_t direct_position(sshtp_conn* c) {
  drop_readahead(c);
  return tell(c);
}

std::int64_t sent_position(const sshtp_conn* c) { return c->ra_held ? c->ra_pos - c->ra_count : tell(c); }

int _svc_open(sshtp_conn* c, sshtp_msg* m) {
  c->last_type = SSHTP_OPEN;
  m->set_status(kStatusOk);
  // The name's bytes follow the request on the socket, so an empty name is answered without
  // reading more.
  std::uint16_t n = m->be16(sshtp_off::kOpenNameLen);
  if (n == 0) {
    m->set_status(kStatusEmptyName);
    sshtp_reply(c, m);
    return 0;
  }
  std::vector<char> raw(n);
  if (trecvn(c->sock, raw.data(), n, kNameWaitMs) != 1) {
    m->set_status(kStatusNoName);
    sshtp_reply(c, m);
    return 0;
  }
  std::string name(raw.data(), strnlen(raw.data(), n));

  // The box's key-lock atom is set, its read-lock atom cleared and its slot taken; a slot that is
  // still held is only logged.
  sms_adjust_thread_priority();
  auto identity = identity_at_open(c->addr);
  add_atom(identity, kKeyLockPrefix);
  delete_atom(identity, kReadLockPrefix);
  if (identity && qbx::sys::global_find_atom(*identity) != 0 && lock_slot_held(*identity)) {
    qbx::base::debug_output("***STILL LOCKED***");
  }
  if (identity) lock_slot_take(*identity);

  // A transcoded stream is left to _svc_open_tr, which ends its session and calls back here; a
  // direct one is closed with its drop-off recorded.
  if (c->has_stream() && !c->transcode) close_direct(c);

  c->last_type = SSHTP_OPEN;
  m->set_status(kStatusOk);
  // After the reply, a refusal frees the slot and calls box_atom_delete with an empty prefix.
  auto fail = [&](std::uint8_t status) {
    m->set_status(status);
    sshtp_reply(c, m);
    if (identity) {
      lock_slot_free(*identity);
      box_atom_delete(*identity, "");
    }
    return 0;
  };
  // The stored path holds 255 bytes; a longer name is refused, never cut.
  SFile file = name.size() <= kMaxStreamPath ? open_stream_file(name) : SFile();
  if (!file.valid()) {
    trace("open stream: %s failed\n", name.c_str());
    return fail(kStatusOpenFailed);
  }
  struct stat st {};
  ::fstat(file.fd(), &st);  // the size of the file we hold, not of whatever the path names now

  // Scan state and read-ahead belong to the previous file. The descriptor doubles as the stream id
  // that close must send.
  c->mpeg->clear();
  c->ra_held = false;
  c->file = std::move(file);
  c->stream_id = c->file.fd();
  c->size = st.st_size;
  c->path = name;
  m->put_be32(sshtp_off::kOpenStreamId, static_cast<std::uint32_t>(c->stream_id));

  MpegStreamState& mp = *c->mpeg;
  std::string ext = extension_of(name);
  auto is = [&](const char* e) { return qbx::base::ci_equal(ext, e); };
  // A .dat file is video if a sequence header scans, else audio if an audio header does; .mp3 can
  // only be audio, and .mpg, .mpeg and .mpe only video. Case is ignored, and anything else goes to
  // the transcoder.
  int kind = kKindTranscoded;
  if (is("dat")) {
    if (_scan_seqhdr(mp, c->file, 0) == 1) {
      kind = kKindVideo;
    } else if (_scan_audhdr(mp, c->file, 0)) {
      kind = kKindAudio;
    }
  } else if (is("mp3")) {
    if (_scan_audhdr(mp, c->file, 0)) kind = kKindAudio;
  } else if (is("mpg") || is("mpeg") || is("mpe")) {
    if (_scan_seqhdr(mp, c->file, 0) == 1) kind = kKindVideo;
  }
  c->kind = kind;
  // _svc_open_tr sends its own reply; only its failure gives the slot back here.
  if (kind == kKindTranscoded) {
    c->transcode = true;
    int r = _svc_open_tr(c, m);
    if (r == 0 && identity) {
      lock_slot_free(*identity);
      box_atom_delete(*identity, "");
    }
    return r;
  }

  m->b[sshtp_off::kOpenKind] = static_cast<std::uint8_t>(kind);
  m->b[sshtp_off::kOpenByte5] = 0;
  if (kind == kKindVideo) {
    m->b[sshtp_off::kOpenByte6] = 255;
    m->put_be16(sshtp_off::kOpenHSize, mp.scan.horizontal_size);
    m->put_be16(sshtp_off::kOpenVSize, mp.scan.vertical_size);
    m->put_be32(sshtp_off::kOpenRate, mp.scan.bit_rate);
  } else {
    m->b[sshtp_off::kOpenByte6] = 0;
    m->put_be16(sshtp_off::kOpenHSize, 0);
    m->put_be16(sshtp_off::kOpenVSize, 0);
    m->put_be32(sshtp_off::kOpenRate, mpeg_audio_bit_rate(mp.scan));
  }
  m->put_64(sshtp_off::kOpenSizeLow, sshtp_off::kOpenSizeHigh, c->size);
  // A stored drop-off comes from a file: one outside the stream is offered as 0.
  std::int64_t drop = smdb_lookup(c->path);
  if (drop < 0 || drop > c->size) drop = 0;
  m->put_64(sshtp_off::kOpenDropLow, sshtp_off::kOpenDropHigh, drop);
  sshtp_reply(c, m);
  return 1;
}

int svc_read(sshtp_conn* c, sshtp_msg* m) {
  c->awake.hold();
  std::string id_text;
  sshtp_lockwait(c->addr, id_text);
  std::optional<std::string> identity;
  if (!id_text.empty()) identity = id_text;
  add_atom(identity, kReadLockPrefix);
  int result = 0;
  std::uint32_t count = std::min(m->be32(sshtp_off::kReadCount), kMaxReadCount);
  std::uint8_t* block = c->mpeg->block();

  // The first read after another request undoes the read-ahead. For video it sends only a made-up
  // packet header and leaves the file unmoved, so file data starts with the next read.
  if (c->last_type != SSHTP_READ) {
    drop_readahead(c);
    c->last_type = SSHTP_READ;
    if (c->kind == kKindVideo && c->has_stream()) {
      std::uint8_t hdr[kMpegFirstReadHdrMax];
      std::uint32_t len = fakepepkthdr(*c->mpeg, hdr);
      if (len == 0) {
        qbx::base::debug_output("!!!!! SVC_READ INTERNAL ERROR !!!!!");
        sms_exit(-1);
      }
      m->set_status(kStatusOk);
      m->put_be32(sshtp_off::kReadCount, len);
      m->put_64(sshtp_off::kReadPosLow, sshtp_off::kReadPosHigh, tell(c));
      if (sshtp_reply_data(c, m, hdr, len) == 1) result = static_cast<int>(len);
      delete_atom(identity, kReadLockPrefix);
      if (!sms_is_vista()) std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
      return result;
    }
  }

  std::uint32_t n;
  std::int64_t pos;
  // A chunk read ahead is still in the block and goes as it is, read with the last request's
  // count. Its pos is the offset just past it, for example 131072 for bytes 65536 to 131071.
  if (c->ra_held) {
    n = c->ra_count;
    pos = c->ra_pos;
    c->ra_held = false;
  } else {
    n = c->has_stream() ? sfread(c->file, block, count) : 0;
    pos = tell(c);
  }
  m->set_status(kStatusOk);
  m->put_be32(sshtp_off::kReadCount, n);
  m->put_64(sshtp_off::kReadPosLow, sshtp_off::kReadPosHigh, pos);
  // The read-ahead overwrites the block just sent, so it runs only after a good non-empty send;
  // when it gets nothing, none is held.
  if (sshtp_reply_data(c, m, block, n) == 1 && n > 0) {
    result = static_cast<int>(n);
    std::uint32_t ahead = sfread(c->file, block, count);
    if (ahead > 0) {
      c->ra_held = true;
      c->ra_count = ahead;
      c->ra_pos = tell(c);
    }
  }
  delete_atom(identity, kReadLockPrefix);
  if (!sms_is_vista()) std::this_thread::sleep_for(std::chrono::milliseconds(kReadPauseMs));
  return result;
}

// Undoing the read-ahead first puts the file at the first byte the box has not had before sfseek
// moves it. For video, the position then moves to the I-frame that _round2if finds.
int _svc_seek(sshtp_conn* c, sshtp_msg* m) {
  auto low = static_cast<std::int32_t>(m->be32(sshtp_off::kSeekLow));
  auto high = static_cast<std::int32_t>(m->be32(sshtp_off::kSeekHigh));
  auto whence = static_cast<int>(m->be32(sshtp_off::kSeekWhence));
  c->last_type = SSHTP_SEEK;
  m->set_status(kStatusOk);
  drop_readahead(c);
  if (!c->has_stream() || whence < 0 || whence > 2 || sfseek(c->file, low, high, whence) != 0) {
    m->set_status(kStatusSeekFailed);
    sshtp_reply(c, m);
    return 0;
  }
  if (c->kind == kKindVideo) {
    std::int64_t iframe = 0;
    if (!_round2if(*c->mpeg, c->file, &iframe)) {
      m->set_status(kStatusNoIframe);
      sshtp_reply(c, m);
      return 0;
    }
    if (sfseek_abs(c->file, iframe) != 0) {
      m->set_status(kStatusSeekFailed);
      sshtp_reply(c, m);
      return 0;
    }
  }
  sshtp_reply(c, m);
  return 1;
}

// The scan starts at the first unsent byte, and a nonzero direction byte scans forward.
int _svc_fast(sshtp_conn* c, sshtp_msg* m) {
  c->awake.hold();  // trick play is play too
  c->last_type = SSHTP_FASTREAD;
  m->set_status(kStatusOk);
  drop_readahead(c);
  trace("content: fast offset[%u]\n", m->be32(sshtp_off::kFastOffset));
  MpegFastResult r;
  if (c->has_stream()) {
    r = m->b[sshtp_off::kFastDirection] != 0 ? mpeg_fast_forward(*c->mpeg, c->file)
                                          : mpeg_fast_backward(*c->mpeg, c->file);
  }
  m->set_status(r.status);
  m->b[sshtp_off::kFastEnd] = r.end_flag;
  m->put_be32(sshtp_off::kFastCount, r.size);
  m->put_64(sshtp_off::kFastPosLow, sshtp_off::kFastPosHigh, tell(c));
  if (sshtp_reply_data(c, m, c->mpeg->output, r.size) != 1) return 0;
  return static_cast<int>(r.size);
}

// The slot is freed before the id is checked, and a wrong id is answered with kStatusBadStreamId
// and returns 1. The position is taken before closing, so a 700 MiB file closed at 699 MiB has a
// drop-off of 0.
int _svc_close(sshtp_conn* c, sshtp_msg* m) {
  auto identity = identity_lookup(c->addr);
  if (identity) lock_slot_free(*identity);
  m->set_status(kStatusOk);
  c->last_type = SSHTP_CLOSE;
  auto id = static_cast<std::int32_t>(m->be32(sshtp_off::kCloseStreamId));
  if (!c->has_stream() || id != c->stream_id) {
    m->set_status(kStatusBadStreamId);
    sshtp_reply(c, m);
    return 1;
  }
  std::int64_t pos = direct_position(c);
  sfclose(c->file);
  c->transcode = false;
  c->stream_id = -1;
  c->awake.release();
  sshtp_reply(c, m);
  smdb_record(c->path, dropoff_at(c->size, pos));
  add_atom(identity, kKeyLockPrefix);
  return 1;
}

int _svc_echo(sshtp_conn* c, sshtp_msg* m) {
  sshtp_reply(c, m);
  return 1;
}

}  // namespace zelsms
