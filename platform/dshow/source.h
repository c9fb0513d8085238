#pragma once
// Source filters: CSource (a filter of CSourceStream pins), CSourceStream (an output pin
// with its own thread that fills and delivers samples) and CSourceSeeking (IMediaSeeking
// for a source pin).
#include "platform/dshow/amfilter.h"
#include "platform/dshow/media_time_seeking.h"

class CSourceStream;

class CSource : public CBaseFilter {
 public:
  CSource(LPCTSTR name, LPUNKNOWN unk, CLSID clsid, HRESULT* phr = nullptr);
  ~CSource() override;
  int GetPinCount() override;
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  CCritSec* pStateLock() { return &m_cStateLock; }
  HRESULT AddPin(CSourceStream* pin);
  HRESULT RemovePin(CSourceStream* pin);
  // The pin's index, or -1.
  int FindPinNumber(IPin* pin);

 protected:
  int m_iPins = 0;
  CSourceStream** m_paStreams = nullptr;
  CCritSec m_cStateLock;
};

class CSourceStream : public CAMThread, public CBaseOutputPin {
 public:
  CSourceStream(LPCTSTR object_name, HRESULT* phr, CSource* filter, LPCWSTR name);
  ~CSourceStream() override;

  // Fills one sample: S_OK delivers it, S_FALSE ends the stream, a failure ends it with
  // EC_ERRORABORT.
  virtual HRESULT FillBuffer(IMediaSample* sample) = 0;
  virtual HRESULT OnThreadCreate() { return S_OK; }
  virtual HRESULT OnThreadDestroy() { return S_OK; }
  virtual HRESULT OnThreadStartPlay() { return S_OK; }

  // The commit of the allocator and the thread's start (Init); the decommit first, which
  // frees a thread waiting for a buffer, then Stop and Exit, then the join.
  HRESULT Active() override;
  HRESULT Inactive() override;

  enum Command : DWORD { CMD_INIT, CMD_PAUSE, CMD_RUN, CMD_STOP, CMD_EXIT };
  HRESULT Init() { return HRESULT(CallWorker(CMD_INIT)); }
  HRESULT Exit() { return HRESULT(CallWorker(CMD_EXIT)); }
  using CBaseOutputPin::Run;
  HRESULT Run() { return HRESULT(CallWorker(CMD_RUN)); }
  HRESULT Pause() { return HRESULT(CallWorker(CMD_PAUSE)); }
  HRESULT Stop() { return HRESULT(CallWorker(CMD_STOP)); }
  Command GetRequest() { return Command(CAMThread::GetRequest()); }
  BOOL CheckRequest(Command* command);

  DWORD ThreadProc() override;
  virtual HRESULT DoBufferProcessingLoop();

  // The pin's one type by default: GetMediaType(CMediaType*) at position 0.
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  virtual HRESULT GetMediaType(CMediaType*) { return E_UNEXPECTED; }
  HRESULT QueryId(LPWSTR* id) override;

 protected:
  CSource* m_pFilter;
};

class CSourceSeeking : public CMediaTimeSeeking, public CUnknown {
 public:
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** object) override;

  HRESULT GetDuration(LONGLONG* duration) override;
  HRESULT GetStopPosition(LONGLONG* stop) override;
  HRESULT GetCurrentPosition(LONGLONG* current) override;
  HRESULT GetCapabilities(DWORD* capabilities) override;
  HRESULT SetPositions(LONGLONG* current, DWORD current_flags, LONGLONG* stop, DWORD stop_flags) override;
  HRESULT GetPositions(LONGLONG* current, LONGLONG* stop) override;
  HRESULT GetAvailable(LONGLONG* earliest, LONGLONG* latest) override;
  HRESULT SetRate(double rate) override;
  HRESULT GetRate(double* rate) override;
  HRESULT GetPreroll(LONGLONG* preroll) override;

 protected:
  CSourceSeeking(LPCTSTR name, LPUNKNOWN unk, HRESULT* phr, CCritSec* lock);
  virtual HRESULT ChangeStart() = 0;
  virtual HRESULT ChangeStop() = 0;
  virtual HRESULT ChangeRate() = 0;

  CRefTime m_rtDuration;
  CRefTime m_rtStart;
  CRefTime m_rtStop;
  double m_dRateSeeking = 1.0;
  DWORD m_dwSeekingCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                          AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;
  CCritSec* m_pLock;
};
