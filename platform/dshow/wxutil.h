#pragma once
// Locks, events and worker threads of the base classes (CCritSec, CAutoLock, CAMEvent,
// CAMThread). A HANDLE of this layer points at a qbx::sys::Event.
#include <algorithm>
#include <climits>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com/unknown.h"
#include "platform/sys/event.h"

namespace qbx::dshow {

// A wait of this layer in our event's terms (INFINITE: no limit).
inline int event_timeout(DWORD timeout_ms) {
  return timeout_ms == INFINITE ? -1 : int(std::min<DWORD>(timeout_ms, INT_MAX));
}

// Signals the event behind a HANDLE of this layer (null: nothing).
void signal_event(HANDLE handle);

}  // namespace qbx::dshow

// A recursive lock, as a critical section.
class CCritSec {
 public:
  CCritSec() = default;
  CCritSec(const CCritSec&) = delete;
  CCritSec& operator=(const CCritSec&) = delete;
  void Lock() { mutex_.lock(); }
  void Unlock() { mutex_.unlock(); }

 private:
  std::recursive_mutex mutex_;
};

class CAutoLock {
 public:
  explicit CAutoLock(CCritSec* lock) : lock_(lock) { lock_->Lock(); }
  ~CAutoLock() { lock_->Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  CCritSec* lock_;
};

class CAMEvent {
 public:
  explicit CAMEvent(BOOL manual_reset = FALSE)
      : event_(manual_reset ? qbx::sys::Event::kManualReset : qbx::sys::Event::kAutoReset) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() { return &event_; }
  void Set() { event_.Set(); }
  BOOL Wait(DWORD timeout = INFINITE) { return event_.Wait(qbx::dshow::event_timeout(timeout)) ? TRUE : FALSE; }
  void Reset() { event_.Reset(); }
  BOOL Check() { return Wait(0); }

 private:
  qbx::sys::Event event_;
};

// A worker thread driven by commands: CallWorker sends one and waits for the Reply.
// Threads are joined by Close, never killed: the worker ends when its ThreadProc returns.
class CAMThread {
 public:
  CAMThread() = default;
  CAMThread(const CAMThread&) = delete;
  CAMThread& operator=(const CAMThread&) = delete;
  virtual ~CAMThread();

  BOOL Create();
  DWORD CallWorker(DWORD param);
  void Close();
  BOOL ThreadExists() const { return thread_.joinable(); }
  // The worker's side: wait for a command, or look for one without waiting.
  DWORD GetRequest();
  BOOL CheckRequest(DWORD* param);
  void Reply(DWORD result);
  HANDLE GetRequestHandle() { return m_EventSend; }
  DWORD GetRequestParam() const { return m_dwParam; }
  virtual DWORD ThreadProc() = 0;

  CCritSec m_AccessLock;  // one caller at a time
  CCritSec m_WorkerLock;  // held by the worker while it works on a command

 private:
  CAMEvent m_EventSend{TRUE};  // manual: a command stays pending until its Reply
  CAMEvent m_EventComplete;
  DWORD m_dwParam = 0;
  DWORD m_dwReturnVal = 0;
  std::thread thread_;
};
