/*
 * Keeps the resume-position history in a fixed array of records that are linked by index in two
 * ways: a doubly linked recency list from head_ (most recently recorded) to tail_, and singly
 * linked hash-bucket chains, with unused indices kept on free_. load fills the array in the file's
 * order, record updates or removes one name and counts changes_, and flush_pending writes the
 * recency list to a new file only when changes_ is nonzero. mu_ guards the records, flush_mu_ lets
 * one flush run at a time, and stop_mu_ with stop_cv_ ends the flush thread. smdb_init publishes
 * the process-wide instance only after it has loaded and its thread has started.
 */
#include "server/smdb/smdb.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <ctime>
#include <memory>

#include "platform/base/debug_log.h"
#include "server/core/lifecycle.h"
#include "server/smdb/smdb_format.h"

namespace zelsms {
namespace fmt = smdb_format;
using qbx::base::trace;

namespace {

// Closes the descriptor at scope exit, and a negative value means there is nothing to close. Every
// early return in load and flush_pending therefore releases the file.
struct Fd {
  int fd;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// Loops over short reads. It returns false on an error and also on end of file before n bytes,
// which load treats as a truncated file.
bool read_full(int fd, std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Loops over short writes. A zero-byte write counts as a failure, so the loop cannot spin without
// making progress.
bool write_full(int fd, const std::uint8_t* buf, std::size_t n) {
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::write(fd, buf + done, n - done);
    if (r <= 0) return false;
    done += static_cast<std::size_t>(r);
  }
  return true;
}

// Folds ASCII letters only; bytes from 0x80 up stay as they are.
unsigned char fold(unsigned char c) { return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c; }

// Byte by byte up to the NUL, A to Z folded, nothing else.
bool same_name(const char* stored, std::string_view name) {
  std::size_t i = 0;
  for (; i < fmt::kNameSize; ++i) {
    unsigned char a = static_cast<unsigned char>(stored[i]);
    // Past the end of name the comparison is against NUL, so a stored "abc" matches "ABC" but not
    // "abcd".
    unsigned char b = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    if (fold(a) != fold(b)) return false;
    if (a == 0) return true;
  }
  // All 1024 bytes matched and the stored field has no NUL, so the names are equal only if name
  // does not run past the field.
  return name.size() <= fmt::kNameSize;
}

// A name that fills all 1024 bytes has no NUL, and strnlen stops at the field's end.
std::string_view stored_name(const char* stored) {
  return std::string_view(stored, strnlen(stored, fmt::kNameSize));
}

}  // namespace

// Each byte is added after a left shift of 5. Whenever the top four bits are set, they are folded
// into bits 4..7 and then cleared. The hash stops at an embedded NUL and does not fold case, so
// "/A.MPG" and "/a.mpg" can land in different buckets even though same_name treats them as equal.
std::uint32_t smdb_hash(std::string_view name) {
  std::uint32_t h = 0;
  for (char ch : name) {
    auto c = static_cast<unsigned char>(ch);
    if (c == 0) break;
    h = (h << 5) + c;
    std::uint32_t g = h & 0xF0000000u;
    if (g != 0) {
      h ^= g >> 24;
      h ^= g;
    }
  }
  return h;
}

// The pool is clamped into 1..1000 records. free_ is filled in reverse so that back() hands out
// index 0 first.
Smdb::Smdb(std::string path, std::uint32_t pool)
    : path_(std::move(path)), recs_(std::clamp<std::uint32_t>(pool, 1, kSmdbMaxRecords)) {
  std::fill(std::begin(buckets_), std::end(buckets_), kNone);
  for (int i = static_cast<int>(recs_.size()) - 1; i >= 0; --i) free_.push_back(i);
}

Smdb::~Smdb() {
  {
    // stop_ is set under stop_mu_ before the notify, so flush_loop cannot check its predicate,
    // miss the flag and then sleep through the signal.
    std::lock_guard<std::mutex> g(stop_mu_);
    stop_ = true;
  }
  stop_cv_.notify_all();
  if (flusher_.joinable()) flusher_.join();
}

int Smdb::find(std::string_view name, unsigned bucket) const {
  for (int r = buckets_[bucket]; r != kNone; r = recs_[r].next) {
    if (same_name(recs_[r].name, name)) return r;
  }
  return kNone;
}

void Smdb::unlink_recency(int r) {
  Rec& x = recs_[r];
  // A record with no newer neighbour is the head, and one with no older neighbour is the tail, so
  // the ends move with it.
  if (x.newer != kNone) recs_[x.newer].older = x.older; else head_ = x.older;
  if (x.older != kNone) recs_[x.older].newer = x.newer; else tail_ = x.newer;
  x.older = x.newer = kNone;
}

void Smdb::push_head(int r) {
  recs_[r].newer = kNone;
  recs_[r].older = head_;
  if (head_ != kNone) recs_[head_].newer = r; else tail_ = r;
  head_ = r;
}

void Smdb::push_tail(int r) {
  recs_[r].older = kNone;
  recs_[r].newer = tail_;
  if (tail_ != kNone) recs_[tail_].older = r; else head_ = r;
  tail_ = r;
}

void Smdb::unlink_bucket(int r, unsigned bucket) {
  // Walks by pointer-to-link, so the same code removes the first record of a chain or one in the
  // middle. It does nothing if r is not in the chain.
  for (int* p = &buckets_[bucket]; *p != kNone; p = &recs_[*p].next) {
    if (*p == r) {
      *p = recs_[r].next;
      recs_[r].next = kNone;
      return;
    }
  }
}

// get_rec(false) takes the tail, the least recently recorded record. The caller must still unlink
// it from its bucket.
int Smdb::get_rec(bool head) {
  int r = head ? head_ : tail_;
  if (r != kNone) unlink_recency(r);
  return r;
}

int Smdb::load() {
  std::lock_guard<std::mutex> g(mu_);
  // Never blocks on a FIFO or device put in the file's place: regular files only.
  Fd f(::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  struct stat st {};
  if (f.fd < 0 || ::fstat(f.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    trace("no history db\n");
    return 0;
  }
  std::uint8_t hdr[fmt::kHeaderSize];
  if (!read_full(f.fd, hdr, sizeof hdr)) {
    trace("corrupted history db\n");
    return 0;
  }
  std::uint32_t tag = fmt::get_le32(hdr + fmt::kOffTag);
  if (tag != fmt::kTag) {
    trace("invalid tag [0x%08x]\n", tag);
    return 0;
  }
  if (fmt::get_le32(hdr + fmt::kOffRecordSize) != fmt::kRecordSize) {
    trace("incompatible smdb format\n");
    return 0;
  }
  std::uint32_t count = fmt::get_le32(hdr + fmt::kOffCount);
  // At most the pool's size of records are read. With a 500-record file and a pool of 100, the
  // first 100 on disk are kept, and those are the most recent.
  std::uint32_t want = std::min<std::uint32_t>(count, static_cast<std::uint32_t>(recs_.size()));
  std::uint8_t buf[fmt::kRecordSize];
  int loaded = 0;
  for (std::uint32_t i = 0; i < want; ++i) {
    if (free_.empty()) {
      trace("smdb_load: no rec @%u\n", i);
      break;
    }
    if (!read_full(f.fd, buf, sizeof buf)) {
      trace("smdb_load: fault @%u entry\n", i);
      break;
    }
    char name[fmt::kNameSize];
    std::memcpy(name, buf + fmt::kRecOffName, fmt::kNameSize);
    unsigned b = smdb_hash(stored_name(name)) % kSmdbBuckets;
    // A name stored twice is one stream: the later record stands.
    if (int dup = find(stored_name(name), b); dup != kNone) {
      unlink_recency(dup);
      unlink_bucket(dup, b);
      free_.push_back(dup);
      // This keeps the returned count equal to the number of distinct names held.
      --loaded;
    }
    int r = free_.back();
    free_.pop_back();
    Rec& x = recs_[r];
    std::memcpy(x.name, name, fmt::kNameSize);
    x.dropoff = fmt::get_le64(buf + fmt::kRecOffDropOff);
    // Appending at the tail keeps the file's newest-first order as the recency order.
    push_tail(r);
    x.next = buckets_[b];
    buckets_[b] = r;
    ++loaded;
  }
  trace("smdb_load: retrieved %d entries (header[%u])\n", loaded, count);
  return loaded;
}

// A lookup leaves the recency order unchanged. 0 stands for no record, the same value that record
// treats as a removal.
std::int64_t Smdb::lookup(std::string_view name) {
  std::lock_guard<std::mutex> g(mu_);
  int r = find(name, smdb_hash(name) % kSmdbBuckets);
  return r == kNone ? 0 : recs_[r].dropoff;
}

void Smdb::record(std::string_view name, std::int64_t position) {
  // The name is cut to the field size before hashing, so the bucket is computed from exactly the
  // bytes that get stored.
  name = name.substr(0, std::min(name.size(), fmt::kNameSize));
  std::lock_guard<std::mutex> g(mu_);
  unsigned b = smdb_hash(name) % kSmdbBuckets;
  int r = find(name, b);
  // Unlinking first lets every path below end either with push_head or with the record freed.
  if (r != kNone) unlink_recency(r);
  if (position == 0) {
    if (r != kNone) {
      unlink_bucket(r, b);
      free_.push_back(r);
      ++changes_;
    }
    return;
  }
  // A new name takes a free record. Failing that, it recycles the tail, whose old bucket must be
  // found from the name still stored in it.
  if (r == kNone) {
    if (!free_.empty()) {
      r = free_.back();
      free_.pop_back();
    } else {
      r = get_rec(false);
      if (r == kNone) {
        trace("smdb.record: fatal error GetRec(0)\n");
        sms_terminate(-1);
      }
      trace("cycled oldest rec: name[%.*s]\n", static_cast<int>(stored_name(recs_[r].name).size()), recs_[r].name);
      unlink_bucket(r, smdb_hash(stored_name(recs_[r].name)) % kSmdbBuckets);
    }
    Rec& x = recs_[r];
    std::memset(x.name, 0, sizeof x.name);
    std::memcpy(x.name, name.data(), name.size());
    x.next = buckets_[b];
    buckets_[b] = r;
  }
  recs_[r].dropoff = position;
  push_head(r);
  ++changes_;
}

// The image is built under mu_ and written without it, so record and lookup do not wait on disk
// I/O. An emptied history with changes still writes a header-only file.
bool Smdb::flush_pending() {
  std::lock_guard<std::mutex> flushing(flush_mu_);
  std::vector<std::uint8_t> out;
  unsigned changes;
  {
    std::lock_guard<std::mutex> g(mu_);
    if (changes_ == 0) return true;
    std::uint32_t n = 0;
    out.assign(fmt::kHeaderSize, 0);
    // Records are written head first, newest first, which is the order load rebuilds with
    // push_tail.
    for (int r = head_; r != kNone; r = recs_[r].older) {
      std::size_t at = out.size();
      out.resize(at + fmt::kRecordSize, 0);
      std::memcpy(out.data() + at + fmt::kRecOffName, recs_[r].name, fmt::kNameSize);
      fmt::put_le64(out.data() + at + fmt::kRecOffDropOff, recs_[r].dropoff);
      ++n;
    }
    fmt::put_le32(out.data() + fmt::kOffTag, fmt::kTag);
    fmt::put_le32(out.data() + fmt::kOffRecordSize, fmt::kRecordSize);
    fmt::put_le32(out.data() + fmt::kOffCount, n);
    fmt::put_le32(out.data() + fmt::kOffTime, static_cast<std::uint32_t>(std::time(nullptr)));
    // The count is kept so that it can be put back if the write fails. Changes made during the
    // write stay in changes_ for the next turn.
    changes = changes_;
    changes_ = 0;
  }
  // A whole new file replaces the old one, so a crash leaves the old or the new history.
  std::string tmp = path_ + ".tmp";
  bool ok = false;
  {
    // O_TRUNC discards what a killed earlier write left behind. O_NOFOLLOW refuses a symbolic link
    // at the temporary path.
    Fd f(::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
    if (f.fd < 0) {
      trace("smdb_flush: open file (%s) failed\n", tmp.c_str());
    } else {
      // fsync runs before the rename so that the new file's bytes are on disk by the time it takes
      // the real name.
      ok = write_full(f.fd, out.data(), out.size()) && ::fsync(f.fd) == 0;
    }
  }
  if (ok) ok = ::rename(tmp.c_str(), path_.c_str()) == 0;
  if (!ok) {
    ::unlink(tmp.c_str());
    std::lock_guard<std::mutex> g(mu_);
    changes_ += changes;  // try again at the next turn
  }
  return ok;
}

// wait_for returns true once stop_ is set, which ends the loop. Otherwise it flushes every 5 s
// with stop_mu_ released, so the destructor can set stop_ meanwhile and waits for at most one
// flush.
void Smdb::flush_loop() {
  std::unique_lock<std::mutex> lk(stop_mu_);
  while (!stop_cv_.wait_for(lk, std::chrono::milliseconds(kSmdbFlushPeriodMs), [this] { return stop_; })) {
    lk.unlock();
    flush_pending();
    lk.lock();
  }
}

bool Smdb::start_flush_thread() {
  try {
    // std::thread throws std::system_error when the thread cannot be started.
    flusher_ = std::thread([this] { flush_loop(); });
  } catch (const std::system_error&) {
    trace("smdb_start: thread creation failed\n");
    return false;
  }
  return true;
}

std::vector<std::string> Smdb::names_by_recency() {
  std::lock_guard<std::mutex> g(mu_);
  std::vector<std::string> out;
  for (int r = head_; r != kNone; r = recs_[r].older) out.emplace_back(stored_name(recs_[r].name));
  return out;
}

namespace {
// Published once loaded: a stop signal's thread may look at it during start-up. It lives
// as long as the process.
std::atomic<Smdb*> g_smdb{nullptr};
}

void smdb_init(const std::string& state_folder, std::uint32_t maxn_smdbent) {
  // The folder and "smdb.dat" are joined with no separator, so state_folder must end in one. The
  // instance is released into g_smdb and never freed.
  auto db = std::make_unique<Smdb>(state_folder + "smdb.dat", maxn_smdbent);
  db->load();
  if (!db->start_flush_thread()) sms_terminate(-1);
  g_smdb.store(db.release());
}

// Before smdb_init has run, lookups return 0, and record and flush do nothing.
std::int64_t smdb_lookup(std::string_view name) {
  Smdb* db = g_smdb.load();
  return db ? db->lookup(name) : 0;
}

void smdb_record(std::string_view name, std::int64_t position) {
  if (Smdb* db = g_smdb.load()) db->record(name, position);
}

void smdb_flush_now() {
  if (Smdb* db = g_smdb.load()) db->flush_pending();
}

}  // namespace zelsms
