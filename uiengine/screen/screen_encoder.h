#pragma once
// Turns the capture buffer's newest item into one FramebufferUpdate message, built in
// place in the output buffer. Used by the I/O thread alone.
#include <cstdint>
#include <filesystem>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "common/yuv/yuv.h"

namespace qbx::uiengine {

constexpr int kScreenPixels = 720 * 576;

class ScreenEncoder {
 public:
  ScreenEncoder();
  ~ScreenEncoder();
  ScreenEncoder(const ScreenEncoder&) = delete;
  ScreenEncoder& operator=(const ScreenEncoder&) = delete;

  void BuildTables() { common::yuv::BuildYuvTables(tables_); }
  // -1 failure or nothing built (nothing is sent); 0 or 1 when Message() holds a message.
  // stop ends the wait for the image packer.
  int DrawRfbWin(std::span<const std::uint8_t> frame, std::uint32_t kind, std::stop_token stop = {});
  // Converts a region of 32-bit pixels (B, G, R, fourth byte; rows of width x 4 bytes) and
  // appends its OsdImage record to out; the record's length.
  std::size_t BuildOsdImage(const std::uint8_t* pixels, int x, int y, int width, int height,
                            std::vector<std::uint8_t>& out);
  // The packer: the program folder's mksquashfs, else the system's.
  static std::string PackerPath();
  std::span<const std::uint8_t> Message() const { return {output_.data(), length_}; }
  void Clear() { length_ = 0; }

  // Where a page bitmap of that size sits on the 720 x 576 screen.
  struct Position {
    int x, y;
  };
  static Position PagePosition(int width, int height);

 private:
  int DrawPlanes(std::span<const std::uint8_t> frame);
  int DrawPage(std::span<const std::uint8_t> frame);
  // Compresses the block and appends it with its length and mark; false on failure.
  bool AppendBlock(const std::uint8_t* data, std::size_t size);
  void PutHeader(int x, int y, int width, int height, std::int32_t encoding);
  int DrawRfbWin_Buffer_Filename(std::span<const std::uint8_t> frame);
  int DrawRfbWin_Buffer_Binary(std::span<const std::uint8_t> frame, std::stop_token stop);
  // This engine's own folder for the pack; empty when it cannot be made.
  const std::filesystem::path& PackFolder();
  std::filesystem::path pack_folder_;

  common::yuv::YuvTables tables_{};
  std::vector<std::uint8_t> output_;
  std::size_t length_ = 0;
  std::vector<std::uint8_t> yuv422_;
  std::vector<std::uint8_t> alpha_;
  std::vector<std::uint8_t> luma_;
  std::vector<std::uint8_t> chroma_;
};

}  // namespace qbx::uiengine
