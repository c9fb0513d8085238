// The end of the file: each decoded stream's end goes on to the encoder, and the end is
// told (the position reaches the duration) only once the encoder's last chunk has gone to
// the client.
#include "platform/base/debug_log.h"
#include "transcoder/file_transcoder.h"

namespace qbx::transcoder {

HRESULT CFileTranscoder::VideoEndCallback(void* context) {
  if (!context) return E_FAIL;
  static_cast<CFileTranscoder*>(context)->OnDecodedEnd(true);
  return S_OK;
}

HRESULT CFileTranscoder::AudioEndCallback(void* context) {
  if (!context) return E_FAIL;
  static_cast<CFileTranscoder*>(context)->OnDecodedEnd(false);
  return S_OK;
}

HRESULT CFileTranscoder::EncoderEndCallback(void* context) {
  if (!context) return E_FAIL;
  static_cast<CFileTranscoder*>(context)->end_.note_encoded_end();
  return S_OK;
}

// The encoder finishes its stream once every input has ended: the frames it keeps for
// reordering, the last part of an audio frame and what its multiplexer queues all go out.
// A stream that ends before the other leaves the other to go on alone.
void CFileTranscoder::OnDecodedEnd(bool video) {
  if (flow_.state == kStopped || flow_.stopping) return;
  if (flow_.seeking) {
    // A jump beyond this stream's end brings nothing of it: there is nothing to wait for.
    // Past the sound's end the pictures go on alone; a picture's end, which may be the
    // file's, is not passed on, so that a jump back still has an encoder to show it.
    (video ? flow_.video_seen : flow_.audio_seen) = true;
    if (video) return;
  } else {
    flow_.note_end(video);
  }
  qbx::codecs::IPushPinControl* pin = video ? m_pVideoPushControl.get() : m_pAudioPushControl.get();
  if (!pin) return;
  end_.note_end_sent();
  HRESULT hr = pin->SignalStop();
  if (FAILED(hr)) qbx::base::trace("transcoder: end of %s 0x%08x\n", video ? "video" : "audio", unsigned(hr));
}

// The stream plays on from another position after its end went to the encoder, which has
// finished its stream: the encode graph starts a new one.
void CFileTranscoder::RearmAfterEnd() {
  if (!end_.end_sent()) return;
  if (FAILED(RestartEncodeGraph())) qbx::base::trace("transcoder: encode graph does not run again\n");
}

void CFileTranscoder::HoldEnd(LONGLONG* position) {
  if (flow_.state == kRunning && !flow_.seeking && m_llDuration > 0 && *position >= m_llDuration && end_.pending())
    *position = m_llDuration - 1;
}

}  // namespace qbx::transcoder
