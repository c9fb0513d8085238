#pragma once
// The outside time-shift writer's object, as the reader reaches it. Only the slots the
// reader calls are named; the others keep their places in the table.
#include <cstdint>

#include "platform/com/unknown.h"

namespace zelfread {

struct TimeShiftWriter : public IUnknown {
  virtual long Reserved3() = 0;
  virtual long Reserved4() = 0;
  virtual long Reserved5() = 0;
  virtual long GetBytesWritten(std::int64_t* bytes) = 0;  // 6
  virtual long Reserved7() = 0;
  virtual long Reserved8() = 0;
  virtual long Reserved9() = 0;
  virtual long GetCircularSizeMB(std::uint32_t* mb) = 0;  // 10
  virtual long Reserved11() = 0;
  virtual long Reserved12() = 0;
  virtual long IsCircular() = 0;  // 13: non-zero for a circular recording
  virtual long Reserved14() = 0;
  virtual long Reserved15() = 0;
  virtual long GetByteRate(double* bytes_per_second) = 0;  // 16
  virtual long GetSuggestedRate(double* rate) = 0;         // 17
};

}  // namespace zelfread
