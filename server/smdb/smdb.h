#pragma once
// The resume-position history: for each stream a box stopped before its end, the byte
// position where it stopped. A fixed pool with least-recently-recorded replacement,
// kept in smdb.dat and rewritten at most every 5 seconds after changes.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace zelsms {

constexpr unsigned kSmdbMaxRecords = 1000;
constexpr unsigned kSmdbBuckets = 256;
constexpr int kSmdbFlushPeriodMs = 5000;

std::uint32_t smdb_hash(std::string_view name);

class Smdb {
 public:
  // pool: MAXN_SMDBENT; at most 1000 and at least 1 are used.
  Smdb(std::string path, std::uint32_t pool);
  ~Smdb();  // stops the flush thread; does not flush
  Smdb(const Smdb&) = delete;
  Smdb& operator=(const Smdb&) = delete;

  // Loads the file; a missing or bad file leaves the history empty. Entries loaded.
  int load();
  std::int64_t lookup(std::string_view name);
  // Stores a drop-off; 0 removes the name's record.
  void record(std::string_view name, std::int64_t position);
  // Writes the file when anything changed since the last write; false when the write failed.
  bool flush_pending();
  // The flush thread: every 5 seconds, flush_pending.
  bool start_flush_thread();

  std::size_t pool_size() const { return recs_.size(); }
  // Names from the most recently recorded on (for tests and traces).
  std::vector<std::string> names_by_recency();

 private:
  static constexpr int kNone = -1;
  struct Rec {
    char name[1024];
    std::int64_t dropoff;
    int older, newer, next;  // recency list and bucket chain, by index
  };

  int find(std::string_view name, unsigned bucket) const;
  void unlink_recency(int r);
  void push_head(int r);
  void push_tail(int r);
  void unlink_bucket(int r, unsigned bucket);
  int get_rec(bool head);
  void flush_loop();

  std::string path_;
  std::vector<Rec> recs_;
  std::vector<int> free_;
  int head_ = kNone, tail_ = kNone;
  int buckets_[kSmdbBuckets];
  unsigned changes_ = 0;
  std::mutex mu_;
  // One flush at a time, start to rename: a flush at the process's end waits for the
  // flush thread's write instead of racing it on the same temporary file.
  std::mutex flush_mu_;

  std::thread flusher_;
  std::mutex stop_mu_;
  std::condition_variable stop_cv_;
  bool stop_ = false;
};

// The process-wide history of zelsms, made by smdb_init.
void smdb_init(const std::string& state_folder, std::uint32_t maxn_smdbent);
std::int64_t smdb_lookup(std::string_view name);
void smdb_record(std::string_view name, std::int64_t position);
// Writes pending changes now (the process is about to end).
void smdb_flush_now();

}  // namespace zelsms
