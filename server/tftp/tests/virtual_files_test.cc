#include "server/tftp/virtual_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "testkit/temp_dir.h"

namespace zelsms::tftp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A record: the marker, 4 bytes, its length at offset 11, then filler up to the length.
Bytes record(std::uint8_t len, char fill) {
  Bytes r(kVersionMarker.begin(), kVersionMarker.end());
  r.resize(len, static_cast<std::uint8_t>(fill));
  r[kVersionLengthOffset] = len;
  return r;
}

void put(Bytes& image, std::size_t at, const Bytes& r) {
  if (image.size() < at + r.size()) image.resize(at + r.size(), 0);
  std::copy(r.begin(), r.end(), image.begin() + static_cast<std::ptrdiff_t>(at));
}

TEST(VersionRecords, EveryRecordThatStartsInTheFirst500Bytes) {
  Bytes image(2048, 0xEE);
  put(image, 0, record(20, 'a'));
  put(image, 100, record(30, 'b'));
  put(image, 499, record(40, 'c'));  // the last place a record may start; cut at 512
  auto head = std::span<const std::uint8_t>(image).first(512);
  Bytes want = record(20, 'a');
  Bytes b = record(30, 'b');
  want.insert(want.end(), b.begin(), b.end());
  want.insert(want.end(), image.begin() + 499, image.begin() + 512);
  EXPECT_EQ(version_records(head), want);

  Bytes late(512, 0);
  put(late, 500, record(12, 'd'));
  EXPECT_TRUE(version_records(late).empty());
}

TEST(VersionRecords, ShortImagesAndOverlaps) {
  EXPECT_TRUE(version_records({}).empty());
  // A marker whose length byte was not read has no length.
  Bytes cut(kVersionMarker.begin(), kVersionMarker.end());
  cut.resize(11, 'x');
  EXPECT_TRUE(version_records(cut).empty());
  // A record holding another marker gives both.
  Bytes image(64, 0);
  put(image, 0, record(40, 'a'));
  put(image, 20, record(12, 'b'));
  auto got = version_records(image);
  EXPECT_EQ(got.size(), 40u + 12u);
}

TEST(VersionRecords, ImageFromTheFolder) {
  qbx::testkit::TempDir dir;
  Bytes image(600, 0);
  put(image, 8, record(16, 'v'));
  qbx::testkit::write_file(dir.path() / "dongle.bin", std::string(image.begin(), image.end()));
  std::filesystem::create_directory(dir.path() / "folder.bin");
  std::string folder = dir.str() + "/";
  Bytes out;
  EXPECT_EQ(VersionBinFromDongleBin(folder, "dongle.bin.ver", &out), 1);
  EXPECT_EQ(out, record(16, 'v'));
  EXPECT_EQ(VersionBinFromDongleBin(folder, "missing.bin.ver", &out), 0);
  EXPECT_EQ(VersionBinFromDongleBin(folder, "folder.bin.ver", &out), 0);
  // Nothing was written beside the image.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "dongle.bin.ver"));
}

}  // namespace
}  // namespace zelsms::tftp
