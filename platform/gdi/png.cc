/*
 * Reads and writes PNG files with libpng, converting to and from Image's straight B, G, R, A rows.
 * load_png checks the signature itself, then hands the open stream to decode. decode sets
 * transformations so that every colour type, bit depth and interlacing arrives as 8-bit B, G, R,
 * A. save_png writes through encode as non-interlaced 8-bit RGBA. libpng errors longjmp back to a
 * setjmp inside decode or encode, so the callers own and free the libpng structures and the FILE.
 */
#include <png.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <memory>

#include "platform/gdi/bitmap.h"
#include "platform/base/regular_file.h"
#include "platform/gdi/image.h"

namespace qbx::gdi {
namespace {

// Calls fclose at scope exit and ignores its result, which is why save_png flushes first.
struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};

// Frees the read and info structures on every return path of load_png.
struct ReadStruct {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~ReadStruct() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

// Failures come back as results; libpng's own messages would only reach stderr.
void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Warnings are dropped.
void on_warning(png_structp, png_const_charp) {}

// libpng reports errors by longjmp; nothing with a destructor lives between the setjmp
// and the calls that may jump.
bool decode(std::FILE* file, png_structp png, png_infop info, Image& out, std::string& why) {
  // Reached a second time when on_error jumps back. out may then hold a partly filled image, which
  // load_png discards.
  if (setjmp(png_jmpbuf(png))) {
    why = "damaged PNG";
    return false;
  }
  png_init_io(png, file);
  // Makes png_read_info itself refuse a header wider or taller than kMaxBitmapSide.
  png_set_user_limits(png, kMaxBitmapSide, kMaxBitmapSide);
  png_read_info(png, info);
  png_uint_32 w = png_get_image_width(png, info);
  png_uint_32 h = png_get_image_height(png, info);
  // This check also bounds the total pixel count, which the per-side limit alone does not.
  if (w < 1 || h < 1 || w > static_cast<png_uint_32>(kMaxBitmapSide) ||
      h > static_cast<png_uint_32>(kMaxBitmapSide) || std::size_t{w} * h > kMaxBitmapPixels) {
    why = "PNG size out of range";
    return false;
  }
  // Every PNG becomes 8-bit B, G, R, A.
  png_set_expand(png);
  // Together these expand palettes and low-depth gray to 8 bits, cut 16-bit samples to 8, turn
  // gray into RGB, append an opaque 0xFF alpha where none exists, and swap red with blue.
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_bgr(png);
  // An interlaced file needs several passes, and each pass reads every row again into the same
  // buffer. A non-interlaced file gives 1.
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // Confirms the transformations produced 4 bytes per pixel before rows are written into a buffer
  // sized for that.
  if (png_get_rowbytes(png, info) != std::size_t{w} * 4) {
    why = "unexpected PNG row size";
    return false;
  }
  out.width = static_cast<int>(w);
  out.height = static_cast<int>(h);
  out.pixels.assign(std::size_t{w} * h * 4, 0);
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < h; ++y) png_read_row(png, out.pixels.data() + std::size_t{y} * w * 4, nullptr);
  }
  // Reads the chunks after the image data, so damage there still fails the load.
  png_read_end(png, nullptr);
  return true;
}

bool encode(std::FILE* file, png_structp png, png_infop info, const Image& image) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width), static_cast<png_uint_32>(image.height), 8,
               PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Set after the header so that rows held B, G, R, A in memory are written out as R, G, B, A.
  png_set_bgr(png);
  for (int y = 0; y < image.height; ++y) {
    png_write_row(png, image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4);
  }
  png_write_end(png, nullptr);
  return true;
}

}  // namespace

Result<void> save_png(const std::string& path, const Image& image) {
  if (image.width < 1 || image.height < 1 ||
      image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 4) {
    return Error{EINVAL, "image size"};
  }
  // The "e" mode flag is a glibc extension that opens the file close-on-exec.
  std::unique_ptr<std::FILE, FileCloser> file(std::fopen(path.c_str(), "wbe"));
  if (!file) return errno_error("create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!png) return Error{ENOMEM, "libpng: write struct"};
  png_infop info = png_create_info_struct(png);
  // An info struct that cannot be made counts as a failed write. Both structures are destroyed
  // either way.
  const bool ok = info && encode(file.get(), png, info, image);
  png_destroy_write_struct(&png, info ? &info : nullptr);
  // A failed write leaves the partial file in place.
  if (!ok) return Error{EIO, "write " + path};
  // fflush reports a write error here, where the closer's fclose would not.
  if (std::fflush(file.get()) != 0) return errno_error("write " + path);
  return {};
}

Result<Image> load_png(const std::string& path) {
  auto fd = base::open_regular_file(path);
  if (!fd) return fd.error();
  std::unique_ptr<std::FILE, FileCloser> file(::fdopen(*fd, "rb"));
  if (!file) {
    // errno is captured before close, which may overwrite it. The FILE never took ownership of fd,
    // so it is closed by hand.
    Error e = errno_error("open " + path);
    ::close(*fd);
    return e;
  }
  unsigned char signature[8];
  if (std::fread(signature, 1, sizeof signature, file.get()) != sizeof signature ||
      png_sig_cmp(signature, 0, sizeof signature) != 0) {
    return Error{EINVAL, path + ": not a PNG"};
  }
  ReadStruct rs;
  rs.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, on_error, on_warning);
  if (!rs.png) return Error{ENOMEM, "libpng: read struct"};
  rs.info = png_create_info_struct(rs.png);
  if (!rs.info) return Error{ENOMEM, "libpng: info struct"};
  // Tells libpng that the 8 signature bytes were already read from the stream.
  png_set_sig_bytes(rs.png, sizeof signature);
  Image image;
  std::string why;
  if (!decode(file.get(), rs.png, rs.info, image, why)) return Error{EINVAL, path + ": " + why};
  return image;
}

}  // namespace qbx::gdi
