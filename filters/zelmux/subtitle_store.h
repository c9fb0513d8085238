#pragma once
// DVD subpicture packets from the subtitle input, kept until the engine writes them.
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zelmux {

class SubtitleStore {
 public:
  SubtitleStore();
  // Keeps a complete private-stream-1 subpicture packet; false when refused.
  bool offer(const uint8_t* p, size_t n);
  // The payloads (from the sub-stream number on), in order.
  std::vector<std::vector<uint8_t>> entries() const;
  // The payloads, and the store emptied, in one step.
  std::vector<std::vector<uint8_t>> take();
  size_t size() const;
  void clear();

 private:
  struct Entry {
    size_t offset;
    size_t length;
  };
  std::vector<std::vector<uint8_t>> entries_locked() const;
  void clear_locked();

  mutable std::mutex lock_;
  std::vector<uint8_t> block_;
  size_t fill_ = 0;
  std::vector<Entry> entries_;
};

// The subpicture test, on its own for the input pin's callers.
bool is_subpicture_packet(const uint8_t* p, size_t n);

}  // namespace zelmux
