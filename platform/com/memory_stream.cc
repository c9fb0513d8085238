// A stream in memory, for CreateStreamOnHGlobal.
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "platform/com/memory.h"
#include "platform/com/object.h"
#include "platform/com/stream.h"

namespace {

// A growable byte stream: its bytes sit in a shared vector that clones also point to, while each
// stream keeps its own position, and each method that touches the bytes or the position takes the
// mutex.
class MemoryStream final : public qbx::com::ComObject<MemoryStream, IStream> {
 public:
  using Bases = qbx::com::Also<ISequentialStream>;
  explicit MemoryStream(std::shared_ptr<std::vector<BYTE>> data) : data_(std::move(data)) {}

  HRESULT Read(void* out, ULONG size, ULONG* read) override {
    if (!out && size) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mutex_);
    // A position past the end, reachable through Seek, leaves nothing to read rather than
    // underflowing.
    std::size_t avail = pos_ < data_->size() ? data_->size() - pos_ : 0;
    std::size_t n = size < avail ? size : avail;
    if (n) std::memcpy(out, data_->data() + pos_, n);
    pos_ += n;
    if (read) *read = ULONG(n);
    // A short read returns S_FALSE, with read telling how many bytes came.
    return n == size ? S_OK : S_FALSE;
  }
  HRESULT Write(const void* in, ULONG size, ULONG* written) override {
    if (!in && size) return STG_E_INVALIDPOINTER;
    std::lock_guard lock(mutex_);
    // Writing past the end grows the buffer, and resize zero-fills any gap left by an earlier
    // Seek.
    if (pos_ + size > data_->size()) data_->resize(pos_ + size);
    if (size) std::memcpy(data_->data() + pos_, in, size);
    pos_ += size;
    if (written) *written = size;
    return S_OK;
  }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) override {
    std::lock_guard lock(mutex_);
    long long base;
    switch (origin) {
      case STREAM_SEEK_SET: base = 0; break;
      case STREAM_SEEK_CUR: base = static_cast<long long>(pos_); break;
      case STREAM_SEEK_END: base = static_cast<long long>(data_->size()); break;
      default: return STG_E_INVALIDFUNCTION;
    }
    long long target = base + move.QuadPart;
    // Seeking before the start fails and leaves the position as it was; seeking past the end is
    // allowed.
    if (target < 0) return STG_E_INVALIDFUNCTION;
    pos_ = static_cast<std::size_t>(target);
    if (new_position) new_position->QuadPart = pos_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER size) override {
    std::lock_guard lock(mutex_);
    // Sizes above 4 GiB are refused; shrinking does not move the position.
    if (size.QuadPart > (1ull << 32)) return STG_E_MEDIUMFULL;
    data_->resize(static_cast<std::size_t>(size.QuadPart));
    return S_OK;
  }
  HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) override {
    if (!target) return STG_E_INVALIDPOINTER;
    // The bytes are copied out under the lock and written to the target after the lock is
    // released, so the target's Write never runs while this stream's mutex is held.
    std::vector<BYTE> chunk;
    {
      std::lock_guard lock(mutex_);
      std::size_t avail = pos_ < data_->size() ? data_->size() - pos_ : 0;
      std::size_t n = size.QuadPart < avail ? static_cast<std::size_t>(size.QuadPart) : avail;
      chunk.assign(data_->begin() + static_cast<long>(pos_), data_->begin() + static_cast<long>(pos_ + n));
      pos_ += n;
    }
    ULONG done = 0;
    HRESULT hr = target->Write(chunk.data(), ULONG(chunk.size()), &done);
    // read counts every byte taken from this stream, even when the target wrote fewer.
    if (read) read->QuadPart = chunk.size();
    if (written) written->QuadPart = done;
    return hr;
  }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  // Only the type and the size are filled in; the name and all other fields stay zero.
  HRESULT Stat(STATSTG* stat, DWORD) override {
    if (!stat) return STG_E_INVALIDPOINTER;
    std::memset(stat, 0, sizeof *stat);
    std::lock_guard lock(mutex_);
    stat->type = STGTY_STREAM;
    stat->cbSize.QuadPart = data_->size();
    return S_OK;
  }
  HRESULT Clone(IStream** clone) override {
    if (!clone) return STG_E_INVALIDPOINTER;
    // The clone shares data_ and starts at this stream's current position.
    auto* c = new (std::nothrow) MemoryStream(data_);
    if (!c) return E_OUTOFMEMORY;
    std::lock_guard lock(mutex_);
    c->pos_ = pos_;
    *clone = c;
    return S_OK;
  }

 private:
  friend class qbx::com::ComObject<MemoryStream, IStream>;
  ~MemoryStream() = default;
  std::mutex mutex_;
  std::shared_ptr<std::vector<BYTE>> data_;
  std::size_t pos_ = 0;
};

}  // namespace

// Only a new empty stream is made: a non-null global handle is refused with E_NOTIMPL, and the
// BOOL argument is ignored.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL, LPSTREAM* stream) {
  if (!stream) return E_INVALIDARG;
  *stream = nullptr;
  if (global) return E_NOTIMPL;
  auto* s = new (std::nothrow) MemoryStream(std::make_shared<std::vector<BYTE>>());
  if (!s) return E_OUTOFMEMORY;
  *stream = s;
  return S_OK;
}
