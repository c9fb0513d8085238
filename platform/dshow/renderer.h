#pragma once
// CBaseRenderer: a filter with one input pin that renders each sample at its time by the
// graph's clock. While paused it holds the sample it has; Stop and flushes release it and
// wake every wait. It is "intermediate" (GetState) while paused with neither a sample nor
// the end of the stream.
#include "platform/dshow/amfilter.h"

class CBaseRenderer;

class CRendererInputPin : public CBaseInputPin {
 public:
  CRendererInputPin(CBaseRenderer* renderer, HRESULT* phr, LPCWSTR name);
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Active() override;
  HRESULT Inactive() override;
  HRESULT Receive(IMediaSample* sample) override;
  IMemAllocator* Allocator() const { return m_pAllocator; }
  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CBaseRenderer* m_pRenderer;
};

class CBaseRenderer : public CBaseFilter {
 public:
  CBaseRenderer(REFCLSID clsid, LPCTSTR name, LPUNKNOWN unk, HRESULT* phr);
  ~CBaseRenderer() override;

  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override;
  HRESULT Stop() override;
  HRESULT Pause() override;
  HRESULT Run(REFERENCE_TIME start) override;
  HRESULT GetState(DWORD milliseconds, FILTER_STATE* state) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;

  virtual HRESULT CheckMediaType(const CMediaType* mt) = 0;
  virtual HRESULT DoRenderSample(IMediaSample* sample) = 0;
  virtual HRESULT SetMediaType(const CMediaType*) { return S_OK; }
  virtual HRESULT BreakConnect() { return S_OK; }
  virtual HRESULT CompleteConnect(IPin*) { return S_OK; }
  virtual HRESULT OnStartStreaming() { return S_OK; }
  virtual HRESULT OnStopStreaming() { return S_OK; }
  virtual void OnRenderStart(IMediaSample*) {}
  virtual void OnRenderEnd(IMediaSample*) {}
  virtual HRESULT OnReceiveFirstSample(IMediaSample*) { return S_OK; }
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT Active() { return S_OK; }
  virtual HRESULT Inactive();

  BOOL IsEndOfStream() const { return m_bEOS; }
  BOOL HaveCurrentSample();
  CCritSec* pStateLock() { return &m_InterfaceLock; }

 protected:
  // Sends EC_COMPLETE once, when running.
  HRESULT SendEndOfStream();
  void Ready() { m_evComplete.Set(); }
  void NotReady() { m_evComplete.Reset(); }
  void ReleaseHeldSample();

  friend class CRendererInputPin;
  CRendererInputPin* m_pInputPin = nullptr;
  CCritSec m_InterfaceLock;  // the filter's state
  CCritSec m_RendererLock;   // the sample and the flags below
  IMediaSample* m_pMediaSample = nullptr;
  BOOL m_bEOS = FALSE;
  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bStreaming = FALSE;
  BOOL m_bAbort = FALSE;  // Stop or flush: the held sample goes
  BOOL m_bFlushing = FALSE;
  CAMEvent m_RenderEvent;  // wakes Receive: Run, Stop, flush
  CAMEvent m_evComplete{TRUE};
};
