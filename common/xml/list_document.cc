#include "common/xml/list_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <limits>

#include "common/utility/utility.h"
#include "common/xml/list_format.h"
#include "platform/base/file_time.h"
#include "platform/base/number.h"
#include "platform/base/text.h"
#include "platform/base/utf8_check.h"
#include "platform/sys/unique_fd.h"

namespace qbx::common {
namespace lf = list_format;
namespace {

constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// A decimal number as "%I64u" reads it; nullopt when it has no digits or does not fit.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  if (digits == 0) return std::nullopt;
  return value;
}

// "%I64d", saturating where the number does not fit; 0 without digits.
std::int64_t parse_signed(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  auto magnitude = parse_unsigned(text.substr(i));
  if (!magnitude) {
    // Either no digits or too many: tell them apart by the first character.
    if (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      return negative ? std::numeric_limits<std::int64_t>::min()
                      : std::numeric_limits<std::int64_t>::max();
    }
    return 0;
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  if (negative) {
    if (*magnitude > kMax) return std::numeric_limits<std::int64_t>::min();
    return -static_cast<std::int64_t>(*magnitude);
  }
  return *magnitude > kMax ? std::numeric_limits<std::int64_t>::max()
                           : static_cast<std::int64_t>(*magnitude);
}

// Milliseconds since 1970 as a file time; 0 past the 64-bit file time's range.
std::int64_t file_time_of_ms(std::string_view text) {
  auto ms = parse_unsigned(text);
  if (!ms) return 0;
  constexpr std::uint64_t kMaxMs =
      (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - base::kUnixEpochFileTime) /
      base::kFileTimeUnitsPerMs;
  if (*ms > kMaxMs) return 0;
  return static_cast<std::int64_t>(*ms) * base::kFileTimeUnitsPerMs + base::kUnixEpochFileTime;
}

std::string field_text(pugi::xml_node element, const char* name, bool unescape) {
  pugi::xml_node node = find_descendant(element, name);
  if (!node) return {};
  std::string text = element_text(node);
  return unescape ? CXML::UnescapePath(text) : text;
}

void append_text(std::string& out, pugi::xml_node node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    switch (child.type()) {
      case pugi::node_pcdata:
      case pugi::node_cdata:
        out += child.value();
        break;
      case pugi::node_element:
        append_text(out, child);
        break;
      default:
        break;
    }
  }
}

}  // namespace

bool parse_list_bytes(pugi::xml_document& doc, std::string_view bytes) {
  if (bytes.size() > kMaxListFileBytes) return false;
  pugi::xml_parse_result r = doc.load_buffer(bytes.data(), bytes.size(), kParseOptions);
  if (!r) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", r.description());
    return false;
  }
  if (!doc.document_element()) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", "no document element");
    return false;
  }
  return true;
}

bool parse_list_file(pugi::xml_document& doc, const std::string& path) {
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", std::strerror(errno));
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxListFileBytes) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", "file too large");
    return false;
  }
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    ssize_t n = ::read(fd.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  bytes.resize(got);
  return parse_list_bytes(doc, bytes);
}

std::int32_t kind_of_name(std::string_view name) {
  for (std::int32_t k = lf::kFirstKind; k <= lf::kLastKind; ++k) {
    if (base::ci_equal(name, lf::kKindNames[k - lf::kFirstKind])) return k;
  }
  return kKindNone;
}

pugi::xml_node find_descendant(pugi::xml_node node, const char* name) {
  // Pre-order walk: document order, as getElementsByTagName gives it.
  pugi::xml_node cur = node.first_child();
  while (cur) {
    if (cur.type() == pugi::node_element && std::strcmp(cur.name(), name) == 0) return cur;
    if (cur.first_child()) {
      cur = cur.first_child();
      continue;
    }
    while (cur && cur != node && !cur.next_sibling()) cur = cur.parent();
    if (!cur || cur == node) break;
    cur = cur.next_sibling();
  }
  return {};
}

std::string element_text(pugi::xml_node element) {
  pugi::xml_node first = element.first_child();
  if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) return first.value();
  std::string out;
  append_text(out, element);
  return out;
}

CXMLItem parse_item(pugi::xml_node element) {
  CXMLItem item;
  item.Kind = kind_of_name(element.name());
  item.PATH = field_text(element, lf::kPath, true);
  item.TITLE = field_text(element, lf::kTitle, true);
  item.PROTECTED = base::wtoi(field_text(element, lf::kProtected, false));
  item.FileTime = file_time_of_ms(field_text(element, lf::kDate, false));
  item.SIZE = parse_signed(field_text(element, lf::kSize, false));
  if (find_descendant(element, lf::kTag)) {
    item.SONG = field_text(element, lf::kSong, true);
    item.ARTIST = field_text(element, lf::kArtist, true);
    item.ALBUM = field_text(element, lf::kAlbum, true);
    item.YEAR = field_text(element, lf::kYear, true);
    item.GENRE = field_text(element, lf::kGenre, true);
    item.COMMENT = field_text(element, lf::kComment, true);
    item.PLAYCOUNTS = field_text(element, lf::kPlayCounts, true);
    item.FAVORITES = field_text(element, lf::kFavorites, true);
    item.LASTPLAYTIME = field_text(element, lf::kLastPlayTime, true);
  }
  return item;
}

bool item_is_xml_safe(const CXMLItem& item) {
  for (const std::string* s : {&item.PATH, &item.TITLE, &item.SONG, &item.ARTIST, &item.ALBUM,
                               &item.YEAR, &item.GENRE, &item.COMMENT, &item.PLAYCOUNTS,
                               &item.FAVORITES, &item.LASTPLAYTIME}) {
    if (!base::xml_safe_text(*s)) return false;
  }
  return true;
}

int read_current_form(pugi::xml_node root, CXML& list) {
  for (pugi::xml_attribute a = root.first_attribute(); a; a = a.next_attribute()) {
    if (!base::xml_safe_text(a.name()) || !base::xml_safe_text(a.value())) {
      CUtility::Trace("CXML::Load:Failure==> %s %s\n", "attribute left out:", "bad text");
      continue;
    }
    list.pairs.push_back(CXMLPair{a.name(), a.value()});
  }
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    CXMLItem item = parse_item(child);
    if (!item_is_xml_safe(item)) {
      CUtility::Trace("CXML::Load:Failure==> %s %s\n", "item left out:", "bad text");
      continue;
    }
    list.items.push_back(std::move(item));
  }
  return 1;
}

int read_legacy_form(pugi::xml_node root, CXML& list) {
  if (!base::xml_safe_text(root.name())) {
    CUtility::Trace("CXML::Load==> Failure! %s %s\n", "bad document element", "");
    return 0;
  }
  list.pairs.push_back(CXMLPair{lf::kCurrentFolderPair, root.name()});
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    CXMLItem item;
    item.Kind = kind_of_name(child.name());
    item.PATH = field_text(child, lf::kPath, true);
    item.TITLE = field_text(child, lf::kTitle, true);
    // Month first: "%2hd/%2hd/%4hd %2hd:%2hd:%2hd".
    std::string date = field_text(child, lf::kDate, false);
    short month, day, year, hour, minute, second;
    if (std::sscanf(date.c_str(), "%2hd/%2hd/%4hd %2hd:%2hd:%2hd", &month, &day, &year, &hour,
                    &minute, &second) == 6) {
      base::SystemTime st{int{year}, int{month}, 0, int{day}, int{hour}, int{minute}, int{second}, 0};
      item.FileTime = base::system_time_to_file_time(st).value_or(0);
    }
    item.SIZE = parse_signed(field_text(child, lf::kSize, false));
    if (!item_is_xml_safe(item)) {
      CUtility::Trace("CXML::Load==> Failure! %s %s\n", "item left out:", "bad text");
      continue;
    }
    list.items.push_back(std::move(item));
  }
  return 1;
}

bool save_document(const pugi::xml_document& doc, const std::string& path) {
  std::string temp = path + ".XXXXXX";
  int raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0) {
    CUtility::Trace("CXML::Save==> Failure:SaveDocument:%s\n", std::strerror(errno));
    return false;
  }
  sys::UniqueFd fd(raw);
  struct stat old {};
  ::fchmod(fd.get(), ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644);

  struct FdWriter : pugi::xml_writer {
    int fd;
    bool ok = true;
    std::string buffer;
    void write(const void* data, size_t size) override {
      buffer.append(static_cast<const char*>(data), size);
      if (buffer.size() >= (1u << 16)) flush();
    }
    void flush() {
      std::size_t done = 0;
      while (ok && done < buffer.size()) {
        ssize_t n = ::write(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += static_cast<std::size_t>(n);
      }
      buffer.clear();
    }
  } writer;
  writer.fd = fd.get();
  doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  writer.flush();
  bool ok = writer.ok && ::fdatasync(fd.get()) == 0;
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    CUtility::Trace("CXML::Save==> Failure:SaveDocument:%s\n", std::strerror(errno));
    ::unlink(temp.c_str());
  }
  return ok;
}

}  // namespace qbx::common
