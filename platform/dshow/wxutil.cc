/*
 * Implements the worker-thread handshake of CAMThread. CallWorker stores the parameter, sets the
 * manual send event and blocks on the completion event. The worker's Reply then stores the result,
 * resets the send event and signals completion.
 */
#include "platform/dshow/wxutil.h"

namespace qbx::dshow {

void signal_event(HANDLE handle) {
  if (handle) static_cast<sys::Event*>(handle)->Set();
}

}  // namespace qbx::dshow

CAMThread::~CAMThread() { Close(); }

BOOL CAMThread::Create() {
  CAutoLock lock(&m_AccessLock);
  if (ThreadExists()) return FALSE;
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (...) {
    return FALSE;
  }
  return TRUE;
}

DWORD CAMThread::CallWorker(DWORD param) {
  CAutoLock lock(&m_AccessLock);
  if (!ThreadExists()) return DWORD(E_FAIL);
  m_dwParam = param;
  m_EventSend.Set();
  // Blocks with no timeout while holding m_AccessLock, so other callers wait until the worker
  // replies.
  m_EventComplete.Wait();
  return m_dwReturnVal;
}

void CAMThread::Close() {
  // A thread cannot join itself, so a Close run on the worker detaches instead of joining.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  else if (thread_.joinable()) thread_.detach();
}

DWORD CAMThread::GetRequest() {
  m_EventSend.Wait();
  return m_dwParam;
}

BOOL CAMThread::CheckRequest(DWORD* param) {
  if (!m_EventSend.Check()) return FALSE;
  if (param) *param = m_dwParam;
  return TRUE;
}

void CAMThread::Reply(DWORD result) {
  m_dwReturnVal = result;
  // The send event is cleared before completion is signalled, so the next command is never
  // mistaken for the old one.
  m_EventSend.Reset();
  m_EventComplete.Set();
}
