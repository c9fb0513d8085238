// The services of a stream fed through the transcoder: its callback fills the ring, the
// read service hands the ring's bytes to the box.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "common/shared_names.h"
#include "platform/base/clock.h"
#include "platform/base/debug_log.h"
#include "platform/base/text.h"
#include "platform/com/bstr.h"
#include "platform/com/runtime.h"
#include "platform/sys/atoms.h"
#include "server/core/priority.h"
#include "server/smdb/smdb.h"
#include "server/stream/box_locks.h"
#include "server/stream/services.h"
#include "server/stream/sms_exit.h"
#include "server/stream/stream_limits.h"
#include "server/stream/transcode_session.h"

namespace zelsms {
namespace {

using namespace std::chrono_literals;
using qbx::base::trace;

constexpr std::uint32_t kVideoRate = 1536;  // kbit/s told for a video stream of unknown length
constexpr std::uint32_t kAudioRate = 96;
constexpr std::uint16_t kTrHSize = 426;
constexpr std::uint16_t kTrVSize = 200;
using qbx::names::kContinueAtom;

std::uint32_t now_tick() { return qbx::base::tick_count(); }
void touch() { transcode_tick = now_tick(); }

// A connection whose open was refused keeps nothing of it.
void drop_stream(sshtp_conn* c) {
  sfclose(c->file);
  c->stream_id = -1;
  c->transcode = false;
}

// The session ends (close or replacing open): the object, the buffers and the stream go.
void end_session_locked(sshtp_conn* c) {
  c->awake.release();
  tr_end_object(c->session, false);
  drop_stream(c);
  --transcode_count;
}

// A transcoder that does not start again is stopped: the session is back to opened, so
// that a later seek tries once more, and the caller tells the box.
HRESULT start_again(TranscodeSession& s) {
  HRESULT hr = s.tr->Start();
  if (hr != S_OK) trace("transcoder: Start 0x%08x\n", static_cast<unsigned>(hr));
  s.state = hr == S_OK ? TR_PLAYING : TR_OPENED;
  return hr;
}

HRESULT restart_playing(TranscodeSession& s) {
  s.tr->StopSeeking();
  tr_stop_for_restart(s);
  return start_again(s);
}

// Repositions a video to the byte offset's time and waits for data there.
HRESULT seek_transcoder(sshtp_conn* c, std::int64_t offset) {
  TranscodeSession& s = c->session;
  if (s.kind != kKindVideo) return S_OK;
  LONGLONG target = tr_pos2time(offset, c->size, s.duration);
  HRESULT hr = s.tr->Pause();
  if (hr != S_OK) trace("seek: Pause 0x%08x\n", static_cast<unsigned>(hr));
  hr = s.tr->SetPosition(&target);
  if (hr != S_OK) trace("seek: SetPosition 0x%08x\n", static_cast<unsigned>(hr));
  tr_stop_for_restart(s);
  if ((hr = start_again(s)) != S_OK) return hr;
  rb_wait_data(s.ring, kSeekFill, kSeekFillWaitMs);
  return S_OK;
}

HRESULT create_object(bool live_tv, ITranscoder** out) {
  *out = nullptr;
  const CLSID& clsid = live_tv ? CLSID_LiveTv : CLSID_Transcoder;
  const IID& iid = live_tv ? IID_ITranscoder2 : IID_ITranscoder;
  return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC, iid, reinterpret_cast<void**>(out));
}

}  // namespace

int _svc_open_tr(sshtp_conn* c, sshtp_msg* m) {
  TranscodeSession& s = c->session;
  if (s.tr) {
    // A new open on a live session: no drop-off is recorded for the replaced stream.
    {
      std::lock_guard<std::mutex> g(transcode_lock);
      end_session_locked(c);
    }
    return _svc_open(c, m);
  }

  std::unique_lock<std::mutex> g(transcode_lock);
  if (transcode_count > 0) {
    std::uint32_t tick = transcode_tick;
    if (tick != 0 && (now_tick() - tick) / 1000 > kElapsedLimitS) {
      qbx::base::debug_output("!!! ELAPSED !!!");
      sms_exit(0);
    }
    drop_stream(c);
    m->set_status(kStatusTranscodeBusy);
    sshtp_reply(c, m);
    return 0;
  }
  s.cancel = false;
  s.duration = 0;
  // The descriptor stays open while the session lives: it is the stream's id.

  std::string ext = extension_of(c->path);
  auto is = [&](const char* e) { return qbx::base::ci_equal(ext, e); };
  bool radio = is("qbx");
  bool live_tv = is("chn");
  s.kind = radio || is("wma") ? kKindAudio : kKindVideo;
  s.file = !radio;
  std::uint32_t send_size = s.kind == kKindAudio ? kTrSendAudio : kTrSendVideo;

  m->b[sshtp_off::kOpenKind] = static_cast<std::uint8_t>(s.kind);
  m->b[sshtp_off::kOpenByte5] = 0;
  m->b[sshtp_off::kOpenByte6] = 0;
  m->put_be16(sshtp_off::kOpenHSize, kTrHSize);
  m->put_be16(sshtp_off::kOpenVSize, kTrVSize);
  m->put_be32(sshtp_off::kOpenRate, s.kind == kKindAudio ? kAudioRate : kVideoRate);
  m->put_64(sshtp_off::kOpenSizeLow, sshtp_off::kOpenSizeHigh, c->size);
  std::int64_t drop = smdb_lookup(c->path);
  if (drop < 0 || drop > c->size) drop = 0;
  m->put_64(sshtp_off::kOpenDropLow, sshtp_off::kOpenDropHigh, drop);

  auto refuse = [&](std::uint8_t status) {
    tr_free_buffers(s);
    drop_stream(c);
    m->set_status(status);
    sshtp_reply(c, m);
    return 0;
  };
  if (!tr_alloc_buffers(s, kRingSize, send_size)) return refuse(kStatusNoMemory);

  CoInitialize(nullptr);
  ITranscoder* tr = nullptr;
  HRESULT hr = create_object(live_tv, &tr);
  if (FAILED(hr) || !tr) {
    trace("transcoder: create 0x%08x\n", static_cast<unsigned>(hr));
    CoUninitialize();
    return refuse(kStatusNoTranscoder);
  }

  BSTR name = qbx::com::bstr_from_utf8(local_stream_path(c->path));
  unsigned char abilities = 0;
  auto callback = static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(&tr_data_callback));
  auto* context = reinterpret_cast<unsigned char*>(c);
  if (live_tv) {
    hr = tr->CanTranscodeFile(name, &abilities);
    tr->SetCallback(callback, context);
  } else {
    tr->SetCallback(callback, context);
    hr = s.file ? tr->CanTranscodeFile(name, &abilities) : tr->CanTranscodeRadio(name, &abilities);
  }
  SysFreeString(name);

  if (hr != S_OK) {
    trace("transcoder: open 0x%08x\n", static_cast<unsigned>(hr));
    s.cancel = true;
    tr->SetCallback(0, nullptr);
    tr->Release();
    CoUninitialize();
    s.state = TR_IDLE;
    return refuse(tr_status_from_hresult(hr));
  }

  s.tr = tr;
  if (s.file) {
    LONGLONG duration = 0;
    if (tr->GetDuration(&duration) == S_OK && duration > 0) {
      s.duration = duration;
      // The average bit rate in kbit/s; a clip shorter than a second counts as one.
      std::int64_t seconds = std::max<std::int64_t>(1, duration / kTrTicksPerSecond);
      m->put_be32(sshtp_off::kOpenRate, static_cast<std::uint32_t>(c->size * 8 / seconds / 1024));
    }
  }
  s.state = TR_OPENED;
  ++transcode_count;
  touch();
  g.unlock();
  sshtp_reply(c, m);
  return 1;
}

int _svc_seek_tr(sshtp_conn* c, sshtp_msg* m) {
  TranscodeSession& s = c->session;
  m->set_status(kStatusOk);
  if (!s.tr) {
    m->set_status(kStatusSeekFailed);
    sshtp_reply(c, m);
    return 0;
  }
  auto low = m->be32(sshtp_off::kSeekLow);
  auto high = m->be32(sshtp_off::kSeekHigh);
  auto offset = static_cast<std::int64_t>(static_cast<std::uint64_t>(high) << 32 | low);
  HRESULT hr = S_OK;
  switch (s.state) {
    case TR_FFWD:
    case TR_RWND:
      hr = restart_playing(s);
      break;
    case TR_OPENED:
      s.cancel = false;
      hr = start_again(s);
      if (hr == S_OK) hr = seek_transcoder(c, offset);
      break;
    case TR_PLAYING:
      hr = seek_transcoder(c, offset);
      break;
    default:
      break;
  }
  if (hr != S_OK) {
    // The transcoder does not run: the box hears why rather than reading nothing.
    m->set_status(tr_status_from_hresult(hr));
    sshtp_reply(c, m);
    return 0;
  }
  touch();
  sshtp_reply(c, m);
  return 1;
}

int _svc_read_tr(sshtp_conn* c, sshtp_msg* m) {
  TranscodeSession& s = c->session;
  c->awake.hold();
  std::string id_text;
  sshtp_lockwait(c->addr, id_text);
  if (!id_text.empty()) box_atom_add(id_text, kReadLockPrefix);
  int result = 0;

  // A transcoder that does not start again sends nothing: no wait, the box hears why.
  HRESULT restart = S_OK;
  if (s.tr && (s.state == TR_FFWD || s.state == TR_RWND)) restart = restart_playing(s);

  std::uint32_t count = std::min(m->be32(sshtp_off::kReadCount), kMaxTrReadCount);
  auto available_now = [&] { return s.ring ? std::min(count, rb_used(s.ring)) : 0u; };
  std::uint32_t available = 0;
  int turn = 0, filling = 0;
  for (; turn < kReadTurns && restart == S_OK; ++turn) {
    if (s.cancel) break;
    available = available_now();
    if (available == count) break;
    if (s.file && tr_is_eof(s.tr, s.duration)) break;
    if (available > 0 && ++filling > kReadFillTurns) break;
    touch();
    std::this_thread::sleep_for(kReadTurnPause);
  }
  // What came in meanwhile goes too (the end may be seen while the last chunk lands).
  if (!s.cancel) available = available_now();
  if (turn == kReadTurns) {
    trace("read timeout from transcoder (%lld, %lld)\n", static_cast<long long>(count),
          static_cast<long long>(available));
  }

  std::int64_t pos = available == 0 ? c->size : tr_time2pos(tr_get_position(s.tr), c->size, s.duration);
  touch();
  m->set_status(restart == S_OK ? std::uint8_t{kStatusOk} : tr_status_from_hresult(restart));
  m->put_be32(sshtp_off::kReadCount, available);
  m->put_64(sshtp_off::kReadPosLow, sshtp_off::kReadPosHigh, pos);
  if (available == 0) {
    sshtp_reply(c, m);
  } else {
    if (available > s.send.size()) s.send.resize(available);
    rb_read(s.ring, s.send.data(), available);
    touch();
    if (sshtp_reply_data(c, m, s.send.data(), available) == 1) result = static_cast<int>(available);
  }

  if (!id_text.empty()) box_atom_delete(id_text, kReadLockPrefix);
  if (!sms_is_vista()) std::this_thread::sleep_for(kReadPause);
  touch();
  return result;
}

int _svc_fast_tr(sshtp_conn* c, sshtp_msg* m) {
  TranscodeSession& s = c->session;
  c->awake.hold();  // trick play is play too
  const char direction = static_cast<char>(m->b[sshtp_off::kFastDirection]);
  const bool forward = direction != 0;
  trace("content: fast offset[%u]\n", m->be32(sshtp_off::kFastOffset));
  // Every fast read makes its own jumps, in the direction it asks for, from the picture the
  // last one showed; the transcoder waits in between. Left running, it would jump on while
  // the box looks at a picture, and play or a turn would start tens of seconds away from it.
  const bool seeking = s.tr && (s.state == TR_PLAYING || s.state == TR_FFWD || s.state == TR_RWND);
  std::int64_t from = 0;
  LONGLONG first_jump = 0;
  if (seeking) {
    if (s.state == TR_PLAYING) s.tr->Pause();
    from = tr_get_position(s.tr);
    // The transcoder starts its encoder again, so that the first picture the ring gets is
    // the first jump's; a callback waiting for room must not hold that up.
    first_jump = forward ? from + kTrickJump : std::max<std::int64_t>(0, from - kTrickJump);
    s.cancel = true;
    s.tr->StartSeeking(direction);
    rb_reset(s.ring);
    s.cancel = false;
    s.state = forward ? TR_FFWD : TR_RWND;
  }
  c->last_type = SSHTP_FASTREAD;
  m->set_status(kStatusOk);
  MpegStreamState& st = *c->mpeg;
  iframe_scan_reset(st);

  // Bounded: about 20 s, the cancel flag, or a ring that gives nothing new end it with
  // no frame (audio has no I-frames).
  std::uint32_t total = 0;
  auto deadline = std::chrono::steady_clock::now() + kFastLimit;
  auto in_time = [&] { return std::chrono::steady_clock::now() < deadline && !s.cancel; };
  for (bool first = true; s.tr && s.ring && in_time(); first = false) {
    if (forward) {
      while (!tr_is_eof(s.tr, s.duration) && rb_used(s.ring) < kFastFill && in_time()) {
        std::this_thread::sleep_for(kFastPause);
      }
      // The jumps reach the end of a short clip before the ring holds that much: what
      // came before the end still holds the first jump's picture.
      if (tr_is_eof(s.tr, s.duration) && rb_used(s.ring) == 0) {
        trace("Transcoder eof\n");
        break;
      }
    } else {
      // At first, where this read started: its own first jump may have gone to 0.
      if ((first && seeking ? from : tr_get_position(s.tr)) <= 0) {
        trace("Transcoder bof\n");
        break;
      }
      while (rb_used(s.ring) < kFastFill && in_time()) std::this_thread::sleep_for(kFastPause);
    }
    if (!in_time()) break;
    // The block holds 1 MiB with the carried bytes; what does not fit stays in the ring.
    std::uint32_t room = kMpegBlockSize - st.scan.iscan_carry_len;
    std::uint32_t taken = std::min(rb_used(s.ring), room);
    if (taken == 0) break;
    rb_read(s.ring, st.block(), taken);
    std::uint32_t length = taken;
    std::uint8_t* block = getsbuf(st, &length);
    if (iframe_scan(st, block, length, nullptr) == 1) {
      total = assemble_iframe_from_block(st, block, length);
      break;
    }
  }
  if (seeking) {
    s.tr->StopSeeking();
    if (total != 0) s.tr->SetPosition(&first_jump);
  }

  std::uint32_t n = 0;
  m->b[sshtp_off::kFastEnd] = 0;
  if (total != 0) {
    n = extracts(st, total);
    if (n == 0) m->b[sshtp_off::kFastEnd] = 1;
  }
  m->put_be32(sshtp_off::kFastCount, n);
  m->put_64(sshtp_off::kFastPosLow, sshtp_off::kFastPosHigh,
            tr_time2pos(tr_get_position(s.tr), c->size, s.duration));
  touch();
  if (sshtp_reply_data(c, m, st.output, n) != 1) return 0;
  return static_cast<int>(n);
}

int _svc_ctrl(sshtp_conn* c, sshtp_msg* m) {
  if (c->session.tr) c->session.tr->Ctrl(0, nullptr);
  c->last_type = SSHTP_CTRL;
  m->set_status(kStatusOk);
  sshtp_reply(c, m);
  return 1;
}

int _svc_close_tr(sshtp_conn* c, sshtp_msg* m) {
  TranscodeSession& s = c->session;
  auto identity = identity_lookup(c->addr);
  if (identity) lock_slot_free(*identity);
  auto id = static_cast<std::int32_t>(m->be32(sshtp_off::kCloseStreamId));
  // Another id leaves the session whole: it keeps playing and keeps its handlers.
  if (!c->has_stream() || id != c->stream_id || !s.tr) {
    m->set_status(kStatusBadStreamId);
    sshtp_reply(c, m);
    return 1;
  }
  s.cancel = true;
  m->set_status(kStatusOk);
  if (s.kind == kKindVideo) {
    std::int64_t pos = tr_get_position(s.tr);
    if (s.duration - pos < kCloseTail) pos = 0;
    smdb_record(c->path, tr_time2pos(pos, c->size, s.duration));
  }
  {
    std::lock_guard<std::mutex> g(transcode_lock);
    end_session_locked(c);
  }
  sshtp_reply(c, m);
  if (identity) box_atom_add(*identity, kKeyLockPrefix);
  qbx::base::debug_output("SMS::Prepare to stop");
  if (qbx::sys::global_find_atom(kContinueAtom) == 0) sms_exit(0);
  return 1;
}

std::int64_t tr_stream_position(const sshtp_conn* c) {
  return tr_time2pos(tr_get_position(c->session.tr), c->size, c->session.duration);
}

std::int64_t tr_teardown_lost(sshtp_conn* c) {
  TranscodeSession& s = c->session;
  std::lock_guard<std::mutex> g(transcode_lock);
  std::int64_t drop = tr_stream_position(c);
  c->awake.release();
  if (s.tr) {
    tr_end_object(s, true);
    --transcode_count;
  }
  c->transcode = false;
  return drop;
}

}  // namespace zelsms
