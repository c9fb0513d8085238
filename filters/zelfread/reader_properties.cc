/*
 * Answers the reader's property reads for ids 5 to 8: each value is fetched from the engine,
 * staged in an 8-byte buffer with its width, then copied to the first caller buffer that can hold
 * it.
 */
#include "filters/zelfread/reader_properties.h"

#include <cstring>

namespace zelfread {

namespace {

constexpr double kRateStep = 0.01;

// Starts from the writer's suggested rate, which stays 1.0 unless the call writes it, and moves it
// 0.01 against the follow distance: 1.0 becomes 0.99 when too close and 1.01 when too far.
double play_rate(PartFileReader& engine) {
  TimeShiftWriter* writer = engine.writer();
  if (!writer) return 1.0;
  double rate = 1.0;
  writer->GetSuggestedRate(&rate);
  switch (engine.follow_state()) {
    case kFollowTooClose: return rate - kRateStep;
    case kFollowTooFar: return rate + kRateStep;
    default: return rate;
  }
}

}  // namespace

HRESULT get_reader_property(PartFileReader& engine, DWORD id, void* instance, DWORD instance_size, void* data,
                            DWORD data_size, DWORD* returned) {
  if (returned) *returned = 0;
  unsigned char value[8];
  DWORD size = 0;
  switch (id) {
    case kPropPal: {
      const std::int32_t pal = engine.DetectPal();
      std::memcpy(value, &pal, size = sizeof pal);
      break;
    }
    case kPropByteRate: {
      const double rate = engine.ByteRate();
      std::memcpy(value, &rate, size = sizeof rate);
      break;
    }
    case kPropTotalSize: {
      const std::int64_t total = engine.TotalSize();
      std::memcpy(value, &total, size = sizeof total);
      break;
    }
    case kPropPlayRate: {
      const double rate = play_rate(engine);
      std::memcpy(value, &rate, size = sizeof rate);
      break;
    }
    default: return S_OK;
  }
  // The instance buffer wins when both fit; with instance size 4 and data size 8, a double goes to
  // the data buffer.
  if (instance && instance_size >= size) {
    std::memcpy(instance, value, size);
  } else if (data && data_size >= size) {
    std::memcpy(data, value, size);
  } else {
    return E_INVALIDARG;
  }
  if (returned) *returned = size;
  return S_OK;
}

}  // namespace zelfread
