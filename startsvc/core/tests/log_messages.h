#pragma once
// The messages of a QbxStart.log without their stamps and closing CR LF.
#include <string>
#include <vector>

#include "testkit/temp_dir.h"

namespace qbx::startsvc::test {

constexpr std::size_t kStampLength = 18;  // "yy:mm:dd:hh:mm:ss "

inline std::vector<std::string> log_messages(const std::string& log) {
  std::vector<std::string> out;
  std::string text = testkit::read_file(log);
  std::size_t start = 0, end;
  while ((end = text.find("\r\n", start)) != std::string::npos) {
    out.push_back(text.substr(start + kStampLength, end - start - kStampLength));
    start = end + 2;
  }
  return out;
}

}  // namespace qbx::startsvc::test
