#pragma once
// The system reference clock (CLSID_SystemClock): the monotonic clock in 100 ns units.
// AdviseTime signals the event (a HANDLE of wxutil.h) when the time comes; a thread of
// the clock does it, woken by every new advice and ended with the clock.
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "platform/dshow/amfilter.h"

namespace qbx::dshow {

class SystemClock : public CUnknown, public IReferenceClock {
 public:
  SystemClock(LPUNKNOWN unk, HRESULT* phr);
  ~SystemClock() override;
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;
  HRESULT GetTime(REFERENCE_TIME* time) override;
  HRESULT AdviseTime(REFERENCE_TIME base_time, REFERENCE_TIME stream_time, HEVENT event, DWORD_PTR* cookie) override;
  HRESULT AdvisePeriodic(REFERENCE_TIME, REFERENCE_TIME, HSEMAPHORE, DWORD_PTR*) override { return E_NOTIMPL; }
  HRESULT Unadvise(DWORD_PTR cookie) override;
  static CUnknown* CreateInstance(LPUNKNOWN unk, HRESULT* phr);

 private:
  void run();
  std::mutex mutex_;
  std::condition_variable cv_;
  std::map<DWORD_PTR, std::pair<REFERENCE_TIME, HANDLE>> advices_;
  DWORD_PTR next_ = 1;
  bool quit_ = false;
  std::thread thread_;
};

REFERENCE_TIME monotonic_now();

}  // namespace qbx::dshow
