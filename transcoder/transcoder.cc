/*
 * A COM object that exposes ITranscoder, also as IDispatch, over two engines it owns: a file
 * transcoder and a radio player. CanTranscodeFile and CanTranscodeRadio record which engine is
 * open in m_nMode. Start, Stop, Pause and Resume then go to that engine. Speed, clock and seek
 * calls work only in file mode. Position, duration and state always ask the file transcoder, and
 * the playlist calls always ask the radio player. Until one of the open calls has been made, the
 * mode-routed calls return E_FAIL.
 */
#include "transcoder/transcoder.h"

#include <new>
#include <string>

#include "platform/base/text.h"
#include "platform/com/bstr.h"

namespace qbx::transcoder {
namespace {

// The name as far as its first zero: callers pass plain buffers as well as BSTRs.
std::u16string wide_name(const OLECHAR* text) {
  std::u16string wide;
  // Copies up to the first zero, so a BSTR with an embedded zero is cut short there.
  for (const OLECHAR* p = text; *p; ++p) wide.push_back(*p);
  return wide;
}
std::string narrow_name(const OLECHAR* text) { return qbx::base::utf16_to_utf8(wide_name(text)); }

// Station files are told from links by these two spellings only; ".Qbx" is a link.
bool names_station_file(const std::string& text) {
  return text.find(".qbx") != std::string::npos || text.find(".QBX") != std::string::npos;
}

}  // namespace

CTranscoder::CTranscoder(LPUNKNOWN outer, HRESULT* phr) : CUnknown("Transcoder", outer, phr) {
  // The nothrow allocations leave a member null on failure; every method checks for that and
  // returns E_POINTER instead of calling through it.
  m_FileTranscoder.reset(new (std::nothrow) CFileTranscoder);
  m_RadioPlayer.reset(new (std::nothrow) CQbxRadioPlayer);
}

// The file transcoder goes first, then the radio player.
CTranscoder::~CTranscoder() {
  m_FileTranscoder.reset();
  m_RadioPlayer.reset();
}

CUnknown* CTranscoder::CreateInstance(LPUNKNOWN outer, HRESULT* phr) {
  auto* t = new (std::nothrow) CTranscoder(outer, phr);
  // Reports only a failure to allocate the object itself; an engine that failed to allocate is not
  // reported here.
  if (!t && phr) *phr = E_OUTOFMEMORY;
  return t;
}

HRESULT CTranscoder::NonDelegatingQueryInterface(REFIID riid, void** object) {
  // ITranscoder carries the IDispatch methods (this class overrides GetTypeInfoCount and Invoke),
  // so a request for IDispatch gets the same pointer.
  if (riid == IID_ITranscoder || riid == IID_IDispatch) return GetInterface(static_cast<ITranscoder*>(this), object);
  return CUnknown::NonDelegatingQueryInterface(riid, object);
}

HRESULT CTranscoder::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 0;
  return S_OK;
}

HRESULT CTranscoder::GetTypeInfo(UINT, LCID, ITypeInfo** info) {
  if (info) *info = nullptr;
  return E_NOTIMPL;
}

// ---- opening ----

HRESULT CTranscoder::CanTranscodeFile(BSTR filename, unsigned char*) {
  if (!m_FileTranscoder) return E_POINTER;
  // The mode is recorded before the name is checked, so a null name still routes later Start,
  // Stop, Pause and Resume calls to the file transcoder.
  m_nMode = kModeFile;
  if (!filename) return E_POINTER;
  return m_FileTranscoder->CanTranscode(narrow_name(filename).c_str());
}

HRESULT CTranscoder::CanTranscodeRadio(BSTR filename, unsigned char*) {
  if (!m_RadioPlayer) return E_POINTER;
  m_nMode = kModeRadio;
  if (!filename) return E_POINTER;
  const std::u16string wide = wide_name(filename);
  // The station check runs on the UTF-8 form of the name, while the radio player receives the
  // UTF-16 form.
  return names_station_file(narrow_name(filename)) ? m_RadioPlayer->ProvideName(wide.c_str())
                                                   : m_RadioPlayer->ProvideURL(wide.c_str());
}

// ---- routed by mode ----

#define QBX_BY_MODE(call)                                              \
  switch (m_nMode) {                                                   \
    case kModeFile:                                                    \
      return m_FileTranscoder ? m_FileTranscoder->call : E_POINTER;    \
    case kModeRadio:                                                   \
      return m_RadioPlayer ? m_RadioPlayer->call : E_POINTER;          \
    default:                                                           \
      return E_FAIL;                                                   \
  }

// For example, after CanTranscodeRadio, Start() calls m_RadioPlayer->Start(). With no open call
// yet, it returns E_FAIL.
HRESULT CTranscoder::Start() { QBX_BY_MODE(Start()) }
HRESULT CTranscoder::Stop() { QBX_BY_MODE(Stop()) }
HRESULT CTranscoder::Pause() { QBX_BY_MODE(Pause()) }
HRESULT CTranscoder::Resume() { QBX_BY_MODE(Resume()) }
#undef QBX_BY_MODE

HRESULT CTranscoder::GetPosition(LONGLONG* timeNow) {
  // Uses the file transcoder whatever the mode, including radio and no mode at all.
  return m_FileTranscoder ? m_FileTranscoder->GetPosition(timeNow) : E_POINTER;
}
HRESULT CTranscoder::SetPosition(LONGLONG* timeNow) {
  return m_FileTranscoder ? m_FileTranscoder->SetPosition(timeNow) : E_POINTER;
}
HRESULT CTranscoder::GetDuration(LONGLONG* totalTime) {
  return m_FileTranscoder ? m_FileTranscoder->GetDuration(totalTime) : E_POINTER;
}
HRESULT CTranscoder::GetState(ULONG* state) {
  return m_FileTranscoder ? m_FileTranscoder->GetState(state) : E_POINTER;
}
// The format byte is ignored; the result only tells whether a file transcoder exists.
HRESULT CTranscoder::SetVideoFormat(unsigned char) { return m_FileTranscoder ? S_OK : E_POINTER; }

// Only the file mode can do these.
#define QBX_FILE_ONLY(file_call) \
  if (m_nMode != kModeFile) return E_NOTIMPL; \
  return m_FileTranscoder ? file_call : E_POINTER;

// Before any open call these return E_NOTIMPL, whereas StartSeeking and StopSeeking return E_FAIL
// in that state.
HRESULT CTranscoder::FastForward(double speed) { QBX_FILE_ONLY(m_FileTranscoder->FastForward(speed)) }
HRESULT CTranscoder::FastRewind(double speed) { QBX_FILE_ONLY(m_FileTranscoder->FastRewind(speed)) }
HRESULT CTranscoder::NormalSpeed() { QBX_FILE_ONLY(m_FileTranscoder->NormalSpeed()) }
HRESULT CTranscoder::SetClock(unsigned char bOn) { QBX_FILE_ONLY(m_FileTranscoder->SetClock(bOn)) }
HRESULT CTranscoder::SetAVSync(unsigned char bOn) { QBX_FILE_ONLY(m_FileTranscoder->SetAVSync(bOn)) }
#undef QBX_FILE_ONLY

HRESULT CTranscoder::StartSeeking(char bForward) {
  if (m_nMode == kModeNone) return E_FAIL;
  if (m_nMode == kModeRadio) return E_NOTIMPL;
  return m_FileTranscoder ? m_FileTranscoder->StartSeeking(bForward) : E_POINTER;
}
HRESULT CTranscoder::StopSeeking() {
  if (m_nMode == kModeNone) return E_FAIL;
  if (m_nMode == kModeRadio) return E_NOTIMPL;
  return m_FileTranscoder ? m_FileTranscoder->StopSeeking() : E_POINTER;
}

// ---- radio playlist ----

HRESULT CTranscoder::NumRadioPlaylistEntries(LONG* num) {
  // The null check on num is made here, so a null pointer never reaches the player.
  if (!num || !m_RadioPlayer) return E_POINTER;
  return m_RadioPlayer->GetEntryCount(num);
}

HRESULT CTranscoder::GetRadioPlaylistEntry(LONG index, BSTR* Name, BSTR* Link) {
  if (!Name || !Link || !m_RadioPlayer) return E_POINTER;
  HRESULT hr = m_RadioPlayer->GetEntryTitle(index, Name);
  // The link is asked for only when the title succeeded.
  if (FAILED(hr)) return hr;
  return m_RadioPlayer->GetEntryLink(index, Link);
}

// ---- the rest ----

HRESULT CTranscoder::SetCallback(unsigned long callbackfunc, unsigned char* user_context) {
  // The same callback and context go to both engines, so the callback stays in force whichever
  // mode is opened afterwards.
  auto fn = reinterpret_cast<TranscoderDataCallback>(callbackfunc);
  if (m_FileTranscoder) m_FileTranscoder->SetCallback(fn, user_context);
  if (m_RadioPlayer) m_RadioPlayer->SetCallback(fn, user_context);
  return S_OK;
}

HRESULT CTranscoder::Ctrl(LONG, LONG*) { return S_OK; }

}  // namespace qbx::transcoder
