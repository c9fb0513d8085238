#pragma once
// CPersistStream: IPersistStream for a filter. The stream starts with the software
// version as 12 UTF-16 characters ("%011d "), then the filter's own record.
// The filter gives QueryInterface/AddRef/Release (DECLARE_IUNKNOWN) and GetClassID.
#include "platform/com/persist.h"

class CPersistStream : public IPersistStream {
 public:
  CPersistStream(IUnknown* unk, HRESULT* phr);
  virtual ~CPersistStream() = default;
  HRESULT IsDirty() override { return m_bDirty ? S_OK : S_FALSE; }
  HRESULT Load(IStream* stream) override;
  HRESULT Save(IStream* stream, BOOL clear_dirty) override;
  HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

  virtual DWORD GetSoftwareVersion() { return 0; }
  virtual int SizeMax() { return 0; }
  virtual HRESULT WriteToStream(IStream*) { return S_OK; }
  virtual HRESULT ReadFromStream(IStream*) { return S_OK; }
  HRESULT SetDirty(BOOL dirty) {
    m_bDirty = dirty;
    return S_OK;
  }

 protected:
  DWORD mPS_dwFileVersion = 0;  // the version read by the last Load
  BOOL m_bDirty = FALSE;
};

// The 12-character number of the stream's head.
HRESULT WriteInt(IStream* stream, int n);
int ReadInt(IStream* stream, HRESULT& hr);
