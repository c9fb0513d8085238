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

// The node after this one in document order below root, stepping into its children only
// when asked. Walking this way keeps the stack flat however deep a hostile list nests.
pugi::xml_node next_node(pugi::xml_node node, const pugi::xml_node& root, bool descend) {
  if (descend && node.first_child()) return node.first_child();
  while (node && node != root) {
    if (node.next_sibling()) return node.next_sibling();
    node = node.parent();
  }
  return {};
}

// The first descendant element of that name, in document order.
pugi::xml_node find_element(const pugi::xml_node& root, std::string_view name) {
  for (pugi::xml_node n = next_node(root, root, true); n; n = next_node(n, root, true)) {
    if (named(n, name)) return n;
  }
  return {};
}

// The first "ref" whose "href" (any letter case) has a value.
bool find_link(const pugi::xml_node& root, std::string* link) {
  for (pugi::xml_node n = next_node(root, root, true); n; n = next_node(n, root, true)) {
    if (!named(n, "ref")) continue;
    for (pugi::xml_attribute a : n.attributes()) {
      if (base::ci_equal(a.name(), "href")) {
        *link = a.value();
        return true;
      }
    }
  }
  return false;
}

// Text of the first text node below the element, looking inside child elements only.
std::string first_text(const pugi::xml_node& element) {
  for (pugi::xml_node n = next_node(element, element, true); n;
       n = next_node(n, element, n.type() == pugi::node_element)) {
    if ((n.type() == pugi::node_pcdata || n.type() == pugi::node_cdata) && *n.value() != '\0') return n.value();
  }
  return {};
}

void collect(const pugi::xml_node& root, std::vector<std::string>* links, std::vector<std::string>* titles) {
  pugi::xml_node n = next_node(root, root, true);
  while (n) {
    if (!named(n, "entry")) {
      n = next_node(n, root, true);
      continue;
    }
    std::string link;
    // An entry without a link adds nothing, so that titles stay with their links.
    if (find_link(n, &link)) {
      pugi::xml_node title = find_element(n, "title");
      links->push_back(std::move(link));
      titles->push_back(title ? first_text(title) : std::string());
    }
    n = next_node(n, root, false);  // entries inside an entry are not entries of the list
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
