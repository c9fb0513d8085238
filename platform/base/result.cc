/*
 * Takes errno into a local before building the message, because the string allocations may change
 * errno.
 */
#include "platform/base/result.h"

#include <cerrno>
#include <cstring>

namespace qbx {

Error errno_error(const std::string& what) {
  int code = errno;
  return Error{code, what + ": " + std::strerror(code)};
}

}  // namespace qbx
