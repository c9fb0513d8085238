#pragma once
// Takes a program stream in pieces of any size and gives the payload of its first MPEG
// audio stream. Bytes that are not a pack, a header or a packet are skipped.
#include <cstdint>
#include <string>

namespace qbx::codecs {

class PsAudioExtractor {
 public:
  // Appends the audio payload found so far to out.
  void feed(const uint8_t* data, size_t size, std::string* out);
  void reset();

 private:
  std::string buffer_;
  int stream_id_ = -1;  // the audio stream followed, once seen
};

}  // namespace qbx::codecs
