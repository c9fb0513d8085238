#include "transcoder/picture_scaler.h"

#include <gtest/gtest.h>

#include <vector>

extern "C" {
#include <libswscale/swscale.h>
}

namespace qbx::transcoder {
namespace {

namespace lb = qbx::letterbox;

struct Sws {
  SwsContext* ctx = nullptr;
  ~Sws() { sws_freeContext(ctx); }
};

// Each YV12 plane keeps its value at its own place: Y, then V, then U.
TEST(PictureScaler, Yv12PlanesStayApart) {
  const lb::PictureSize in{16, 8}, out{8, 4};
  std::vector<std::uint8_t> src(16 * 8 + 2 * 8 * 4);
  std::fill(src.begin(), src.begin() + 128, 50);
  std::fill(src.begin() + 128, src.begin() + 160, 200);  // V
  std::fill(src.begin() + 160, src.end(), 90);          // U
  std::vector<std::uint8_t> dst(8 * 4 + 2 * 4 * 2, 0);
  Sws sws;
  ASSERT_TRUE(scale_picture(lb::Kind::kYv12, in, src.data(), src.size(), out, dst.data(), dst.size(), &sws.ctx));
  for (size_t i = 0; i < dst.size(); ++i) {
    const int want = i < 32 ? 50 : i < 40 ? 200 : 90;
    EXPECT_NEAR(dst[i], want, 1) << i;
  }
  // The same context serves the next picture.
  ASSERT_TRUE(scale_picture(lb::Kind::kYv12, in, src.data(), src.size(), out, dst.data(), dst.size(), &sws.ctx));
}

// RGB rows are DIB rows, padded to 4 bytes, in buffer order.
TEST(PictureScaler, RgbRowsKeepTheirOrderAndPadding) {
  const lb::PictureSize in{7, 8}, out{4, 2};
  const size_t in_stride = 24, out_stride = 12;  // 7 x 3 = 21 bytes padded; 4 x 3 = 12
  std::vector<std::uint8_t> src(in_stride * 8, 0xEE);
  for (size_t row = 0; row < 8; ++row)
    for (size_t x = 0; x < 7; ++x) {
      std::uint8_t* p = &src[row * in_stride + 3 * x];
      p[0] = row < 4 ? 200 : 20;  // blue above, in buffer order; red below
      p[1] = 0;
      p[2] = row < 4 ? 20 : 200;
    }
  std::vector<std::uint8_t> dst(out_stride * 2, 0);
  Sws sws;
  ASSERT_TRUE(scale_picture(lb::Kind::kRgb24, in, src.data(), src.size(), out, dst.data(), dst.size(), &sws.ctx));
  // Scaling down blends across the edge; each half stays clearly its colour.
  for (size_t x = 0; x < 4; ++x) {
    EXPECT_GT(dst[3 * x], dst[3 * x + 2] + 100) << x;
    EXPECT_GT(dst[out_stride + 3 * x + 2], dst[out_stride + 3 * x] + 100) << x;
  }
}

TEST(PictureScaler, RefusesWhatDoesNotHoldAPicture) {
  Sws sws;
  std::vector<std::uint8_t> src(16 * 8 * 3 / 2), dst(8 * 4 * 3 / 2);
  const lb::PictureSize in{16, 8}, out{8, 4};
  EXPECT_FALSE(scale_picture(lb::Kind::kYv12, in, src.data(), src.size() - 1, out, dst.data(), dst.size(), &sws.ctx));
  EXPECT_FALSE(scale_picture(lb::Kind::kYv12, in, src.data(), src.size(), out, dst.data(), dst.size() - 1, &sws.ctx));
  EXPECT_FALSE(scale_picture(lb::Kind::kYv12, {15, 8}, src.data(), src.size(), out, dst.data(), dst.size(), &sws.ctx));
  EXPECT_FALSE(scale_picture(lb::Kind::kNone, in, src.data(), src.size(), out, dst.data(), dst.size(), &sws.ctx));
  EXPECT_FALSE(scale_picture(lb::Kind::kRgb32, {lb::kMaxSide + 1, 1}, src.data(), src.size(), out, dst.data(),
                             dst.size(), &sws.ctx));
  EXPECT_EQ(PictureScaler::Create(719, 576), nullptr);  // odd sides cannot be YV12
  EXPECT_EQ(PictureScaler::Create(0, 576), nullptr);
}

}  // namespace
}  // namespace qbx::transcoder
