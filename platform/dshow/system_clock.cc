/*
 * Implements IReferenceClock on top of CLOCK_MONOTONIC. AdviseTime stores each one-shot advice by
 * its cookie and starts one worker thread on the first advice. The thread signals every advice
 * whose due time has passed, erases it, and sleeps until the earliest remaining due time or until
 * it is notified. The destructor sets quit_ under the mutex, wakes the thread and joins it.
 */
#include "platform/dshow/system_clock.h"

#include <time.h>

#include <new>

namespace qbx::dshow {

REFERENCE_TIME monotonic_now() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds become 100 ns units. For example, 2 s and 150 ns give 20000001.
  return REFERENCE_TIME(ts.tv_sec) * UNITS + ts.tv_nsec / 100;
}

SystemClock::SystemClock(LPUNKNOWN unk, HRESULT*) : CUnknown("SystemClock", unk) {}

SystemClock::~SystemClock() {
  {
    std::lock_guard lock(mutex_);
    quit_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

CUnknown* SystemClock::CreateInstance(LPUNKNOWN unk, HRESULT* phr) {
  auto* c = new (std::nothrow) SystemClock(unk, phr);
  if (!c && phr) *phr = E_OUTOFMEMORY;
  return c;
}

HRESULT SystemClock::NonDelegatingQueryInterface(REFIID riid, void** object) {
  if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT SystemClock::GetTime(REFERENCE_TIME* time) {
  if (!time) return E_POINTER;
  *time = monotonic_now();
  return S_OK;
}

HRESULT SystemClock::AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event,
                                DWORD_PTR* cookie) {
  if (!cookie || !event) return E_POINTER;
  REFERENCE_TIME due = base_time + stream_time;
  // The due time is the sum of the two arguments and must be positive. The stream time must not be
  // negative.
  if (due <= 0 || stream_time < 0) return E_INVALIDARG;
  {
    std::lock_guard lock(mutex_);
    *cookie = next_++;
    advices_[*cookie] = {due, reinterpret_cast<HANDLE>(event)};
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
  }
  // Notifying after the unlock makes the thread recompute its wait, in case the new advice is due
  // sooner.
  cv_.notify_all();
  return S_OK;
}

HRESULT SystemClock::Unadvise(DWORD_PTR cookie) {
  std::lock_guard lock(mutex_);
  // An advice that has already fired is gone, so Unadvise returns S_FALSE for it.
  return advices_.erase(cookie) ? S_OK : S_FALSE;
}

void SystemClock::run() {
  std::unique_lock lock(mutex_);
  while (!quit_) {
    REFERENCE_TIME now = monotonic_now();
    REFERENCE_TIME next = MAX_TIME;
    for (auto it = advices_.begin(); it != advices_.end();) {
      if (it->second.first <= now) {
        signal_event(it->second.second);
        // Each event is signalled once and then forgotten.
        it = advices_.erase(it);
      } else {
        next = std::min(next, it->second.first);
        ++it;
      }
    }
    if (next == MAX_TIME) {
      cv_.wait(lock);
    } else {
      // Truncating to microseconds and adding 1 keeps the thread from waking before the due time.
      // A wait of 25 units (2.5 µs) becomes 3 µs. An early wakeup simply rescans.
      cv_.wait_for(lock, std::chrono::microseconds((next - now) / 10 + 1));
    }
  }
}

}  // namespace qbx::dshow
