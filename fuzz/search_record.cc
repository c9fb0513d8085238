// The search result record: any 540 bytes decode or are refused, and what decodes
// encodes back to the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "tools/search/search_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qbx::search::RecordBytes rec{};
  std::memcpy(rec.data(), data, size < rec.size() ? size : rec.size());
  qbx::search::SearchResult r;
  if (!qbx::search::DecodeRecord(rec, r)) return 0;
  qbx::search::RecordBytes again;
  if (!qbx::search::EncodeRecord(r, again)) std::abort();
  qbx::search::SearchResult back;
  if (!qbx::search::DecodeRecord(again, back) || back.folder != r.folder || back.count != r.count) std::abort();
  return 0;
}
