#pragma once
// The DOM side of CXML: parsing bytes into a document, the two readers, building a
// document from the lists and writing it by rename.
#include <string>
#include <string_view>

#include <pugixml.hpp>

#include "common/xml/xml.h"

namespace qbx::common {

// Parses a whole list file (bounded by kMaxListFileBytes); false with a trace on failure.
bool parse_list_file(pugi::xml_document& doc, const std::string& path);
bool parse_list_bytes(pugi::xml_document& doc, std::string_view bytes);

// The item of one element, read as the current-form reader reads it.
CXMLItem parse_item(pugi::xml_node element);
// 0 when no kind has that name (letter case ignored).
std::int32_t kind_of_name(std::string_view name);
// The first descendant element of that name, in document order, or null.
pugi::xml_node find_descendant(pugi::xml_node node, const char* name);
// The text of an element: all its text below it, in order.
std::string element_text(pugi::xml_node element);
// True when every text of the item may stand in an XML document.
bool item_is_xml_safe(const CXMLItem& item);

// Append to list; 1 or 0 as Load gives it.
int read_current_form(pugi::xml_node root, CXML& list);
int read_legacy_form(pugi::xml_node root, CXML& list);

// Writes doc to path through a temporary file in the same folder, renamed into place.
bool save_document(const pugi::xml_document& doc, const std::string& path);

}  // namespace qbx::common
