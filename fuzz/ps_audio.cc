// The output splitter's reading of a program stream, fed in pieces of varying size.
#include "outside/production/codecs/ps_audio_extractor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qbx::codecs::PsAudioExtractor extractor;
  std::string out;
  size_t at = 0;
  size_t piece = size ? data[0] % 64 + 1 : 1;
  while (at < size) {
    size_t n = std::min(piece, size - at);
    extractor.feed(data + at, n, &out);
    at += n;
    piece = piece * 3 % 4099 + 1;
  }
  if (out.size() > size) __builtin_trap();  // the payload is part of the input
  return 0;
}
