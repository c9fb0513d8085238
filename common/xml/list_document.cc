/*
 * Reads item-list XML into a CXML's pairs and items, and writes a pugixml document back to disk.
 * parse_list_file or parse_list_bytes fills the document, and each is capped by kMaxListFileBytes.
 * Both reject a parse error or a document without an element. read_current_form takes the root's
 * attributes as pairs and each element child as an item through parse_item. read_legacy_form turns
 * the root's name into the CurrentFolder pair and reads a few fields per item. Both readers leave
 * out, with a trace, any pair or item whose text fails the XML-safety check. save_document
 * serializes into memory, and save_bytes writes a temporary file beside the target and renames it
 * over the target.
 */
#include "common/xml/list_document.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

// parse_ws_pcdata_single keeps a whitespace-only text when it is an element's only child, so a
// field such as a title of one space survives the load.
constexpr unsigned kParseOptions = pugi::parse_default | pugi::parse_ws_pcdata_single;

// A decimal number as "%I64u" reads it; nullopt when it has no digits or does not fit.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
  // Skips leading blanks and one '+', then reads digits up to the first other character: "  42abc"
  // gives 42. A '-' is not a digit, so "-5" gives nullopt.
  std::size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  if (i < text.size() && text[i] == '+') ++i;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    unsigned d = static_cast<unsigned>(text[i] - '0');
    // value * 10 + d fits exactly when value <= (max - d) / 10, so the product is never formed out
    // of range. With value 1844674407370955161, d = 5 fits (max itself), while d = 6 fails.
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
  // A digit right after the sign means the digits overflowed, so the result saturates to the
  // signed limit. Anything else had no digits and gives 0.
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
    // A magnitude of exactly 2^63 is INT64_MIN itself. Returning the limit avoids casting an
    // out-of-range magnitude before negating it.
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
  // kMaxMs is the largest count whose product plus the epoch offset still fits in int64. Larger
  // counts, like text without digits, give 0.
  constexpr std::uint64_t kMaxMs =
      (static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) - base::kUnixEpochFileTime) /
      base::kFileTimeUnitsPerMs;
  if (*ms > kMaxMs) return 0;
  return static_cast<std::int64_t>(*ms) * base::kFileTimeUnitsPerMs + base::kUnixEpochFileTime;
}

// The first descendant of that name anywhere below element, so it may lie in a nested element. The
// result is empty when there is none, and unescaping is done unconditionally.
std::string field_text(pugi::xml_node element, const char* name, bool unescape) {
  pugi::xml_node node = find_descendant(element, name);
  if (!node) return {};
  std::string text = element_text(node);
  return unescape ? CXML::UnescapePath(text) : text;
}

// Concatenates text and CDATA in document order, recursing into child elements. Comments and
// processing instructions contribute nothing.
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

namespace {

bool parsed(pugi::xml_document& doc, const pugi::xml_parse_result& r) {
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

}  // namespace

// The size cap is checked before pugixml sees any byte.
bool parse_list_bytes(pugi::xml_document& doc, std::string_view bytes) {
  if (bytes.size() > kMaxListFileBytes) return false;
  return parsed(doc, doc.load_buffer(bytes.data(), bytes.size(), kParseOptions));
}

bool parse_list_file(pugi::xml_document& doc, const std::string& path) {
  // O_NONBLOCK keeps open from waiting on a FIFO with no writer, and S_ISREG then rejects it.
  // O_CLOEXEC keeps the descriptor out of child processes.
  sys::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd.valid() || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", std::strerror(errno));
    return false;
  }
  if (static_cast<std::uint64_t>(st.st_size) > kMaxListFileBytes) {
    CUtility::Trace("CXML::Load==> Failure! Loading :%s\n", "file too large");
    return false;
  }
  // Parsed in place: the document takes the buffer (pugixml frees it with free()).
  std::size_t size = static_cast<std::size_t>(st.st_size);
  // A zero-byte file still gets a one-byte buffer for the document to own. Parsing it with got = 0
  // yields no element, so parsed() fails it.
  char* bytes = static_cast<char*>(std::malloc(size ? size : 1));
  if (!bytes) return false;
  std::size_t got = 0;
  // Reads until size bytes, end of file or an error, retrying EINTR. A file that shrank after
  // fstat is parsed from the bytes actually read.
  while (got < size) {
    ssize_t n = ::read(fd.get(), bytes + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  return parsed(doc, doc.load_buffer_inplace_own(bytes, got, kParseOptions));
}

// Kind k sits at index k - kFirstKind of kKindNames, and letter case is ignored: "music" gives 2.
std::int32_t kind_of_name(std::string_view name) {
  for (std::int32_t k = lf::kFirstKind; k <= lf::kLastKind; ++k) {
    if (base::ci_equal(name, lf::kKindNames[k - lf::kFirstKind])) return k;
  }
  return kKindNone;
}

// The walk is iterative, so deep documents cannot exhaust the stack. node itself is never matched,
// only its descendants.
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

// A lone text child is returned as is. Mixed content is flattened, so <TITLE>a<b>c</b>d</TITLE>
// gives "acd".
std::string element_text(pugi::xml_node element) {
  pugi::xml_node first = element.first_child();
  if (first && !first.next_sibling() && first.type() == pugi::node_pcdata) return first.value();
  std::string out;
  append_text(out, element);
  return out;
}

namespace {

// The fields of an item, each the first element of its name below the item.
enum Field { kFTitle, kFPath, kFProtected, kFDate, kFSize, kFTag, kFSong, kFArtist, kFAlbum, kFYear,
             kFGenre, kFComment, kFPlayCounts, kFFavorites, kFLastPlayTime, kFieldCount };
// Must list the names in Field order, because field_of returns the index into this array as the
// Field.
constexpr const char* kFieldNames[kFieldCount] = {
    lf::kTitle, lf::kPath, lf::kProtected, lf::kDate, lf::kSize, lf::kTag, lf::kSong, lf::kArtist,
    lf::kAlbum, lf::kYear, lf::kGenre, lf::kComment, lf::kPlayCounts, lf::kFavorites, lf::kLastPlayTime};

// Exact, case-sensitive match, unlike kind_of_name. Returns -1 for any other element name.
int field_of(const char* name) {
  for (int f = 0; f < kFieldCount; ++f) {
    if (std::strcmp(name, kFieldNames[f]) == 0) return f;
  }
  return -1;
}

// One pre-order walk (document order) instead of one search per field.
void collect_fields(pugi::xml_node element, pugi::xml_node (&found)[kFieldCount]) {
  pugi::xml_node cur = element.first_child();
  while (cur) {
    if (cur.type() == pugi::node_element) {
      int f = field_of(cur.name());
      // Only the first element of each name is kept, which gives the same node a separate
      // find_descendant per field would.
      if (f >= 0 && !found[f]) found[f] = cur;
    }
    if (pugi::xml_node down = cur.first_child()) {
      cur = down;
      continue;
    }
    while (cur != element && !cur.next_sibling()) cur = cur.parent();
    if (cur == element) break;
    cur = cur.next_sibling();
  }
}

// Empty when the field is missing. Unescaping runs only when the text contains "._".
std::string text_of(pugi::xml_node node, bool unescape) {
  if (!node) return {};
  std::string text = element_text(node);
  if (unescape && text.find("._") != std::string::npos) return CXML::UnescapePath(text);
  return text;
}

}  // namespace

// DATE holds milliseconds since 1970 and SIZE a signed decimal.
CXMLItem parse_item(pugi::xml_node element) {
  pugi::xml_node found[kFieldCount] = {};
  collect_fields(element, found);
  CXMLItem item;
  item.Kind = kind_of_name(element.name());
  item.PATH = text_of(found[kFPath], true);
  item.TITLE = text_of(found[kFTitle], true);
  item.PROTECTED = base::wtoi(text_of(found[kFProtected], false));
  item.FileTime = file_time_of_ms(text_of(found[kFDate], false));
  item.SIZE = parse_signed(text_of(found[kFSize], false));
  // The tag fields are read only when a TAG element exists below the item. Each is still the first
  // element of its name anywhere below the item, not necessarily inside that TAG.
  if (found[kFTag]) {
    item.SONG = text_of(found[kFSong], true);
    item.ARTIST = text_of(found[kFArtist], true);
    item.ALBUM = text_of(found[kFAlbum], true);
    item.YEAR = text_of(found[kFYear], true);
    item.GENRE = text_of(found[kFGenre], true);
    item.COMMENT = text_of(found[kFComment], true);
    item.PLAYCOUNTS = text_of(found[kFPlayCounts], true);
    item.FAVORITES = text_of(found[kFFavorites], true);
    item.LASTPLAYTIME = text_of(found[kFLastPlayTime], true);
  }
  return item;
}

// Only these eleven texts are checked. Kind, PROTECTED, FileTime and SIZE are numbers.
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
    // A bad attribute drops only that pair. Loading continues and the other attributes are kept.
    if (!base::xml_safe_text(a.name()) || !base::xml_safe_text(a.value())) {
      CUtility::Trace("CXML::Load:Failure==> %s %s\n", "attribute left out:", "bad text");
      continue;
    }
    list.pairs.push_back(CXMLPair{a.name(), a.value()});
  }
  std::size_t count = 0;
  // Counts every child node, including text and comments, so the single reservation may be larger
  // than needed.
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) ++count;
  list.items.reserve(list.items.size() + count);
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    // Whitespace, comments and other non-element children between items are skipped.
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
  // The root's name becomes a pair value, so an unsafe name fails the whole load before anything
  // is appended.
  if (!base::xml_safe_text(root.name())) {
    CUtility::Trace("CXML::Load==> Failure! %s %s\n", "bad document element", "");
    return 0;
  }
  list.pairs.push_back(CXMLPair{lf::kCurrentFolderPair, root.name()});
  for (pugi::xml_node child = root.first_child(); child; child = child.next_sibling()) {
    if (child.type() != pugi::node_element) continue;
    CXMLItem item;
    item.Kind = kind_of_name(child.name());
    // Path and title are always unescaped. A legacy item gets no tag fields and no PROTECTED.
    item.PATH = field_text(child, lf::kPath, true);
    item.TITLE = field_text(child, lf::kTitle, true);
    // Month first: "%2hd/%2hd/%4hd %2hd:%2hd:%2hd".
    std::string date = field_text(child, lf::kDate, false);
    short month, day, year, hour, minute, second;
    // "03/15/2004 13:05:09" gives month 3, day 15, year 2004. Unless all six numbers are read,
    // FileTime is not set here, and a time that does not convert gives 0.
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

bool save_bytes(std::string_view bytes, const std::string& path) {
  // The temporary name sits in the target's own folder, so the final rename stays on one file
  // system.
  std::string temp = path + ".XXXXXX";
  int raw = ::mkostemp(temp.data(), O_CLOEXEC);
  if (raw < 0) {
    CUtility::Trace("CXML::Save==> Failure:SaveDocument:%s\n", std::strerror(errno));
    return false;
  }
  sys::UniqueFd fd(raw);
  // Favourites may hold protection numbers: nobody but the owner and group reads a list.
  struct stat old {};
  ::fchmod(fd.get(), ::stat(path.c_str(), &old) == 0 ? (old.st_mode & 0770) : 0600);
  bool ok = true;
  for (std::size_t done = 0; ok && done < bytes.size();) {
    ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure, so the loop cannot spin forever.
    if (n <= 0) ok = false;
    else done += static_cast<std::size_t>(n);
  }
  // The rename keeps readers from ever seeing a half-written list.
  if (ok) ok = ::rename(temp.c_str(), path.c_str()) == 0;
  if (!ok) {
    // errno is saved before the trace and unlink can overwrite it.
    const int reason = errno;
    CUtility::Trace("CXML::Save==> Failure:SaveDocument:%s\n", std::strerror(reason));
    ::unlink(temp.c_str());
    errno = reason;  // the caller shows why
  }
  return ok;
}

// The whole output is gathered in memory first, so save_bytes can write it in one pass.
bool save_document(const pugi::xml_document& doc, const std::string& path) {
  struct StringWriter : pugi::xml_writer {
    std::string bytes;
    void write(const void* data, size_t size) override { bytes.append(static_cast<const char*>(data), size); }
  } writer;
  // format_no_declaration stops pugixml from adding a declaration of its own. Only a declaration
  // node already in doc is written.
  doc.save(writer, "\t", pugi::format_default | pugi::format_no_declaration, pugi::encoding_utf8);
  return save_bytes(writer.bytes, path);
}

}  // namespace qbx::common
