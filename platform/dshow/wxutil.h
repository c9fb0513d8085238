#pragma once
// Locks, events and worker threads of the base classes (CCritSec, CAutoLock, CAMEvent,
// CAMThread). A HANDLE of this layer points at a qbx::dshow::Event.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/com/unknown.h"

namespace qbx::dshow {

// A waitable event, manual- or auto-reset.
class Event {
 public:
  explicit Event(bool manual_reset) : manual_(manual_reset) {}
  void set();
  void reset();
  // True when signalled within the time (INFINITE: no limit); an auto-reset event is
  // reset by the wait that takes it.
  bool wait(DWORD timeout_ms);

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  bool manual_;
  bool signalled_ = false;
};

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
  explicit CAMEvent(BOOL manual_reset = FALSE) : event_(manual_reset != FALSE) {}
  CAMEvent(const CAMEvent&) = delete;
  CAMEvent& operator=(const CAMEvent&) = delete;
  operator HANDLE() { return &event_; }
  void Set() { event_.set(); }
  BOOL Wait(DWORD timeout = INFINITE) { return event_.wait(timeout) ? TRUE : FALSE; }
  void Reset() { event_.reset(); }
  BOOL Check() { return Wait(0); }

 private:
  qbx::dshow::Event event_;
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
