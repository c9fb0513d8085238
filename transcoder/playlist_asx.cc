// The ASX form of CPlaylist: each "entry" gives its first "ref" link and its "title".
#include <pugixml.hpp>

#include "platform/base/text.h"
#include "platform/com/hresult.h"
#include "transcoder/playlist.h"

namespace qbx::transcoder {

namespace {

// The element's name without a namespace prefix.
std::string_view base_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  const std::size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

bool named(const pugi::xml_node& node, std::string_view name) {
  return node.type() == pugi::node_element && base::ci_equal(base_name(node), name);
}

// The first descendant element of that name, in document order.
pugi::xml_node find_element(const pugi::xml_node& root, std::string_view name) {
  for (pugi::xml_node child : root.children()) {
    if (named(child, name)) return child;
    if (pugi::xml_node found = find_element(child, name)) return found;
  }
  return {};
}

// The first "ref" whose "href" (any letter case) has a value.
bool find_link(const pugi::xml_node& root, std::string* link) {
  for (pugi::xml_node child : root.children()) {
    if (named(child, "ref")) {
      for (pugi::xml_attribute a : child.attributes()) {
        if (base::ci_equal(a.name(), "href")) {
          *link = a.value();
          return true;
        }
      }
    }
    if (find_link(child, link)) return true;
  }
  return false;
}

// Text of the first text node below the element.
std::string first_text(const pugi::xml_node& element) {
  for (pugi::xml_node child : element.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) return child.value();
    if (child.type() == pugi::node_element) {
      std::string t = first_text(child);
      if (!t.empty()) return t;
    }
  }
  return {};
}

void collect(const pugi::xml_node& node, std::vector<std::string>* links, std::vector<std::string>* titles) {
  for (pugi::xml_node child : node.children()) {
    if (named(child, "entry")) {
      std::string link;
      // An entry without a link adds nothing, so that titles stay with their links.
      if (!find_link(child, &link)) continue;
      pugi::xml_node title = find_element(child, "title");
      links->push_back(std::move(link));
      titles->push_back(title ? first_text(title) : std::string());
      continue;
    }
    collect(child, links, titles);
  }
}

}  // namespace

int CPlaylist::read_asx(std::string_view text) {
  pugi::xml_document doc;
  const pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), pugi::parse_default);
  if (!parsed) return S_FALSE;
  collect(doc, &links_, &titles_);
  return S_OK;
}

}  // namespace qbx::transcoder
