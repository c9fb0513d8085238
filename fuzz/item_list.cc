// Item lists are written by the menu pages and other programs: both readers must take
// any bytes, and what they keep must be fit to write again.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/xml/list_document.h"
#include "platform/base/utf8_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (int legacy : {0, 1}) {
    pugi::xml_document doc;
    if (!qbx::common::parse_list_bytes(doc, bytes)) break;
    qbx::common::CXML list;
    if (legacy) qbx::common::read_legacy_form(doc.document_element(), list);
    else qbx::common::read_current_form(doc.document_element(), list);
    for (const auto& item : list.items) {
      if (!qbx::common::item_is_xml_safe(item)) __builtin_trap();
    }
    list.Sort(1, 1, 1);
  }
  qbx::common::CXML::UnescapePath(bytes);
  return 0;
}
