/*
 * Builds the bytes of the two in-memory files a box may read. For "<image>.ver" it reads up to
 * kVersionScanSize bytes from the start of the image and hands them to version_records. For a
 * ".name" request it renders the parsed request after a size check. Both return 1 with *out
 * replaced, or 0 with *out left as it was.
 */
#include "server/tftp/virtual_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/base/debug_log.h"
#include "platform/sys/unique_fd.h"
#include "server/nameimage/name_image.h"
#include "server/tftp/tftp_limits.h"
#include "server/tftp/tftp_request.h"

namespace zelsms::tftp {

using qbx::base::trace;

int VersionBinFromDongleBin(const std::string& folder, std::string_view name, std::vector<std::uint8_t>* out) {
  auto path = join_path(folder, version_image_name(name));
  // A name that join_path cannot join gives no path and counts as an unreadable image.
  if (!path) return 0;
  // O_NONBLOCK keeps open from waiting on a FIFO of that name. fstat then turns away anything but
  // a regular file.
  qbx::sys::UniqueFd fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    trace("VersionBinFromDongleBin:open::failed[%s]\n", path->c_str());
    return 0;
  }
  std::uint8_t head[kVersionScanSize];
  std::size_t have = 0;
  // Reads until the buffer is full or the file ends. An image shorter than kVersionScanSize is
  // scanned as far as it goes, and an empty one still returns 1 with no records.
  while (have < sizeof head) {
    ssize_t n = ::read(fd.get(), head + have, sizeof head - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      trace("VersionBinFromDongleBin:read::err[%d]\n", errno);
      return 0;
    }
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  *out = version_records(std::span<const std::uint8_t>(head, have));
  return 1;
}

int ComputerName2File(std::string_view name, const std::string& name_folder, std::vector<std::uint8_t>* out) {
  auto req = parse_name_image_name(name);
  if (!req) return 0;
  // The renderer answers a picture it will not draw with `size` zero bytes.
  if (req->size > kNameImageMaxSize) {
    // A refused size returns 0 before the renderer runs, so *out is never filled with such a
    // block.
    trace("ComputerName2File:size %zu refused\n", req->size);
    return 0;
  }
  *out = render_name_image(name_folder, req->width, req->height, req->foreground, req->background, req->size);
  return 1;
}

}  // namespace zelsms::tftp
