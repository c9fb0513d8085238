/*
 * Declares COM's sequential and seekable stream interfaces with their IIDs, seek origins, stat
 * flags and the STATSTG record that Stat fills. It registers both interfaces with QBX_DECLARE_IID
 * so IID_PPV_ARGS and the typed helpers find them. It also declares CreateStreamOnHGlobal as the
 * way to get a stream in memory.
 */
#pragma once
// IStream, and a stream in memory (CreateStreamOnHGlobal with no handle).
#include "platform/com/unknown.h"

inline constexpr IID IID_ISequentialStream = qbx::com::guid("{0C733A30-2A1C-11CE-ADE5-00AA0044773D}");
inline constexpr IID IID_IStream = qbx::com::guid("{0000000C-0000-0000-C000-000000000046}");

enum STREAM_SEEK : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };
enum STATFLAG : DWORD { STATFLAG_DEFAULT = 0, STATFLAG_NONAME = 1 };
constexpr DWORD STGTY_STREAM = 2;

// Filled by IStream::Stat; the memory-stream test passes STATFLAG_NONAME and reads only cbSize,
// the number of bytes written.
struct STATSTG {
  LPOLESTR pwcsName;
  DWORD type;
  ULARGE_INTEGER cbSize;
  FILETIME mtime;
  FILETIME ctime;
  FILETIME atime;
  DWORD grfMode;
  DWORD grfLocksSupported;
  CLSID clsid;
  DWORD grfStateBits;
  DWORD reserved;
};

struct ISequentialStream : public IUnknown {
  virtual HRESULT Read(void* data, ULONG size, ULONG* read) = 0;
  virtual HRESULT Write(const void* data, ULONG size, ULONG* written) = 0;
};

// The methods keep this order after ISequentialStream's Read and Write, because callers reach them
// by vtable slot in Windows' order.
struct IStream : public ISequentialStream {
  virtual HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* new_position) = 0;
  virtual HRESULT SetSize(ULARGE_INTEGER new_size) = 0;
  virtual HRESULT CopyTo(IStream* target, ULARGE_INTEGER size, ULARGE_INTEGER* read, ULARGE_INTEGER* written) = 0;
  virtual HRESULT Commit(DWORD flags) = 0;
  virtual HRESULT Revert() = 0;
  virtual HRESULT LockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lock_type) = 0;
  virtual HRESULT UnlockRegion(ULARGE_INTEGER offset, ULARGE_INTEGER size, DWORD lock_type) = 0;
  virtual HRESULT Stat(STATSTG* stat, DWORD flags) = 0;
  virtual HRESULT Clone(IStream** clone) = 0;
};
using LPSTREAM = IStream*;
QBX_DECLARE_IID(ISequentialStream, IID_ISequentialStream);
QBX_DECLARE_IID(IStream, IID_IStream);

using HGLOBAL = void*;
// Only a null handle is supported: a new, empty stream in memory.
HRESULT CreateStreamOnHGlobal(HGLOBAL global, BOOL delete_on_release, LPSTREAM* stream);
