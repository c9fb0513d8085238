/*
 * Declares two filter bases with one input pin and one output pin: CTransformFilter and its
 * in-place variant CTransInPlaceFilter. Each pin keeps a raw pointer to its owning filter. The
 * filter names both pin classes as friends and holds raw pointers to its two pins. Most calls a
 * pin overrides have a filter overridable of the same name, and the connection ones take a
 * PIN_DIRECTION to tell the two pins apart. The in-place classes derive from the transform pins
 * and filter, adding allocator handling and a one-sample Transform.
 */
#pragma once
// CTransformFilter (one input, one output, a new output sample per input sample) and
// CTransInPlaceFilter (the sample passes through, changed in place).
#include "platform/dshow/amfilter.h"

// Declared ahead because both pin classes hold a pointer to the filter before its definition.
class CTransformFilter;

class CTransformInputPin : public CBaseInputPin {
 public:
  CTransformInputPin(LPCTSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT Receive(IMediaSample* sample) override;
  HRESULT EndOfStream() override;
  HRESULT BeginFlush() override;
  HRESULT EndFlush() override;
  HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;
  // Returns a reference to the pin's own m_mt, so a caller can change the connected type in place;
  // it stays valid only while the pin lives.
  CMediaType& CurrentMediaType() { return m_mt; }

 protected:
  CTransformFilter* m_pTransformFilter;
};

class CTransformOutputPin : public CBaseOutputPin {
 public:
  CTransformOutputPin(LPCTSTR object_name, CTransformFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT CheckConnect(IPin* pin) override;
  HRESULT BreakConnect() override;
  HRESULT CompleteConnect(IPin* receive_pin) override;
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT SetMediaType(const CMediaType* mt) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetMediaType(int position, CMediaType* mt) override;
  HRESULT Notify(IBaseFilter* self, Quality q) override;
  CMediaType& CurrentMediaType() { return m_mt; }
  // Both accessors hand back the base pin's raw pointers without taking a reference, so a caller
  // that Releases them would unbalance the count.
  IMemInputPin* InputPin() { return m_pInputPin; }
  IMemAllocator* Allocator() { return m_pAllocator; }

 protected:
  // Lets the filter reach m_pTransformFilter and the base pin's protected members.
  friend class CTransformFilter;
  CTransformFilter* m_pTransformFilter;
};

class CTransformFilter : public CBaseFilter {
 public:
  CTransformFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid);
  ~CTransformFilter() override;

  // Fixed at two, matching the one input and one output pointer below.
  int GetPinCount() override { return 2; }
  CBasePin* GetPin(int n) override;
  HRESULT FindPin(LPCWSTR id, IPin** pin) override;
  HRESULT Stop() override;
  HRESULT Pause() override;

  // Overridables: a transform gives the first five.
  virtual HRESULT Transform(IMediaSample* in, IMediaSample* out);
  // These four are pure, and together with Transform they are the five a derived transform
  // supplies; the rest have defaults.
  virtual HRESULT CheckInputType(const CMediaType* mt_in) = 0;
  virtual HRESULT CheckTransform(const CMediaType* mt_in, const CMediaType* mt_out) = 0;
  virtual HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) = 0;
  virtual HRESULT GetMediaType(int position, CMediaType* mt) = 0;
  // By default the streaming, type and connection hooks accept everything with S_OK, and
  // AlterQuality returns S_FALSE.
  virtual HRESULT StartStreaming() { return S_OK; }
  virtual HRESULT StopStreaming() { return S_OK; }
  virtual HRESULT AlterQuality(Quality) { return S_FALSE; }
  virtual HRESULT SetMediaType(PIN_DIRECTION, const CMediaType*) { return S_OK; }
  virtual HRESULT CheckConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT BreakConnect(PIN_DIRECTION) { return S_OK; }
  virtual HRESULT CompleteConnect(PIN_DIRECTION, IPin*) { return S_OK; }
  virtual HRESULT Receive(IMediaSample* sample);
  virtual HRESULT EndOfStream();
  virtual HRESULT BeginFlush();
  virtual HRESULT EndFlush();
  virtual HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate);

  // Exposes m_csFilter, the filter's state lock, for code outside the class.
  CCritSec* pStateLock() { return &m_csFilter; }

 protected:
  // A delivery buffer carrying the input sample's times and flags.
  HRESULT InitializeOutputSample(IMediaSample* sample, IMediaSample** out_sample);

  friend class CTransformInputPin;
  friend class CTransformOutputPin;
  BOOL m_bEOSDelivered = FALSE;
  BOOL m_bSampleSkipped = FALSE;
  BOOL m_bQualityChanged = FALSE;
  CCritSec m_csFilter;   // the filter's state
  CCritSec m_csReceive;  // the streaming thread's
  // Raw pointers, null until set; the in-place accessors below cast them without checking.
  CTransformInputPin* m_pInput = nullptr;
  CTransformOutputPin* m_pOutput = nullptr;
};

class CTransInPlaceFilter;

// Overrides the type enumeration, type check and allocator calls of the transform input pin.
class CTransInPlaceInputPin : public CTransformInputPin {
 public:
  CTransInPlaceInputPin(LPCTSTR object_name, CTransInPlaceFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT GetAllocator(IMemAllocator** allocator) override;
  HRESULT NotifyAllocator(IMemAllocator* allocator, BOOL read_only) override;
  // Returns m_pAllocator as is, taking no reference.
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceOutputPin : public CTransformOutputPin {
 public:
  CTransInPlaceOutputPin(LPCTSTR object_name, CTransInPlaceFilter* filter, HRESULT* phr, LPCWSTR name);
  HRESULT EnumMediaTypes(IEnumMediaTypes** types) override;
  HRESULT CheckMediaType(const CMediaType* mt) override;
  HRESULT DecideAllocator(IMemInputPin* pin, IMemAllocator** allocator) override;
  IMemAllocator* PeekAllocator() const { return m_pAllocator; }

 protected:
  CTransInPlaceFilter* m_pTIPFilter;
};

class CTransInPlaceFilter : public CTransformFilter {
 public:
  // modifies_data: false for a filter that only looks at the samples.
  CTransInPlaceFilter(LPCTSTR name, LPUNKNOWN unk, REFCLSID clsid, HRESULT* phr, bool modifies_data = true);
  CBasePin* GetPin(int n) override;

  // The transform in place; S_FALSE drops the sample.
  virtual HRESULT Transform(IMediaSample* sample) = 0;
  // Redeclared because the one-sample Transform above hides every base overload of that name; the
  // two-sample form answers E_UNEXPECTED, since the in-place path uses the one-sample version.
  HRESULT Transform(IMediaSample*, IMediaSample*) override { return E_UNEXPECTED; }
  // The input's type is passed on unchanged.
  HRESULT GetMediaType(int, CMediaType*) override { return E_UNEXPECTED; }
  // Any input and output pair is accepted here.
  HRESULT CheckTransform(const CMediaType*, const CMediaType*) override { return S_OK; }
  HRESULT DecideBufferSize(IMemAllocator* allocator, ALLOCATOR_PROPERTIES* request) override;
  HRESULT CompleteConnect(PIN_DIRECTION dir, IPin* receive_pin) override;
  HRESULT Receive(IMediaSample* sample) override;

  // static_cast with no runtime check: valid only while m_pInput and m_pOutput point at the
  // in-place pin types.
  CTransInPlaceInputPin* InputPin() const { return static_cast<CTransInPlaceInputPin*>(m_pInput); }
  CTransInPlaceOutputPin* OutputPin() const { return static_cast<CTransInPlaceOutputPin*>(m_pOutput); }
  BOOL TypesMatch();
  // True when the two pins do not share one allocator (the sample is then copied).
  bool UsingDifferentAllocators() const;

 protected:
  IMediaSample* Copy(IMediaSample* source);
  bool m_bModifiesData;
};
