// The reader filter's record from a saved graph.
#include <vector>

#include "filters/zelfread/reader_record.h"

using namespace zelfread;

// Pads or cuts the input to one record and checks that a decoded record's name survives a round
// trip.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Short inputs are zero-padded and long ones cut, so decode always reads exactly kRecordSize
  // bytes.
  std::vector<uint8_t> record(record_format::kRecordSize, 0);
  std::copy(data, data + std::min(size, record.size()), record.begin());
  if (auto r = record_format::decode(record.data())) {
    std::vector<uint8_t> again(record_format::kRecordSize);
    record_format::encode(*r, again.data());
    // The name must come through encode and a second decode unchanged; otherwise the run traps.
    if (record_format::decode(again.data())->name != r->name) __builtin_trap();
  }
  return 0;
}
