/*
 * Fills the nine multiplication tables that Luma, Cb and Cr add up for each pixel.
 */
#include "common/yuv/yuv.h"

namespace qbx::common::yuv {

void BuildYuvTables(YuvTables& t) {
  for (std::int32_t i = 0; i < 256; ++i) {
    // The largest entry is 255 x 16425 = 4188375, well inside int32.
    t.y_r[i] = i * kYR;
    t.y_g[i] = i * kYG;
    t.y_b[i] = i * kYB;
    t.cb_r[i] = i * kCbR;
    t.cb_g[i] = i * kCbG;
    t.cb_b[i] = i * kCbB;
    t.cr_r[i] = i * kCrR;
    t.cr_g[i] = i * kCrG;
    t.cr_b[i] = i * kCrB;
  }
}

}  // namespace qbx::common::yuv
