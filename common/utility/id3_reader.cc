/*
 * Reads the title, artist, album, track, year and genre of an MP3 file from its ID3 tag. Open
 * reads the first 128 bytes: when they begin with "ID3", the v2 tag's end is worked out and its
 * bytes are read into head_, or, past kMaxReadTag, mapped later by tag_bytes; otherwise it looks
 * for a 128-byte "TAG" v1 trailer at the file's end. A file with a v2 tag is never checked for a
 * trailer. GetFrameText then reads one field by version: a v2 frame is found by walking frame
 * headers and decoded by its encoding byte, and a v1 field is cut from the trailer. Close, which
 * Open also calls first, unmaps and resets all state.
 */
#include "common/utility/id3_reader.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

#include "common/utility/id3_format.h"
#include "platform/base/text.h"
#include "platform/base/utf8_check.h"

namespace qbx::common {
namespace {

// Indexed by the v1 genre byte; id3_genre_name checks range, and id3v1_field admits only 0 to 127,
// all below 148.
constexpr const char* kGenres[id3::kGenreCount] = {
    "Blues", "Classic Rock", "Country", "Dance", "Disco", "Funk", "Grunge", "Hip-Hop", "Jazz",
    "Metal", "New Age", "Oldies", "Other", "Pop", "R&B", "Rap", "Reggae", "Rock", "Techno",
    "Industrial", "Alternative", "Ska", "Death Metal", "Pranks", "Soundtrack", "Euro-Techno",
    "Ambient", "Trip-Hop", "Vocal", "Jazz+Funk", "Fusion", "Trance", "Classical", "Instrumental",
    "Acid", "House", "Game", "Sound Clip", "Gospel", "Noise", "AlternRock", "Bass", "Soul", "Punk",
    "Space", "Meditative", "Instrumental Pop", "Instrumental Rock", "Ethnic", "Gothic", "Darkwave",
    "Techno-Industrial", "Electronic", "Pop-Folk", "Eurodance", "Dream", "Southern Rock", "Comedy",
    "Cult", "Gangsta", "Top 40", "Christian Rap", "Pop/Funk", "Jungle", "Native American",
    "Cabaret", "New Wave", "Psychadelic", "Rave", "Showtunes", "Trailer", "Lo-Fi", "Tribal",
    "Acid Punk", "Acid Jazz", "Polka", "Retro", "Musical", "Rock & Roll", "Hard Rock",
    // The common extensions.
    "Folk", "Folk-Rock", "National Folk", "Swing", "Fast Fusion", "Bebob", "Latin", "Revival",
    "Celtic", "Bluegrass", "Avantgarde", "Gothic Rock", "Progressive Rock", "Psychedelic Rock",
    "Symphonic Rock", "Slow Rock", "Big Band", "Chorus", "Easy Listening", "Acoustic", "Humour",
    "Speech", "Chanson", "Opera", "Chamber Music", "Sonata", "Symphony", "Booty Bass", "Primus",
    "Porn Groove", "Satire", "Slow Jam", "Club", "Tango", "Samba", "Folklore", "Ballad",
    "Power Ballad", "Rhythmic Soul", "Freestyle", "Duet", "Punk Rock", "Drum Solo", "A capella",
    "Euro-House", "Dance Hall", "Goa", "Drum & Bass", "Club-House", "Hardcore", "Terror", "Indie",
    "BritPop", "Negerpunk", "Polsk Punk", "Beat", "Christian Gangsta Rap", "Heavy Metal",
    "Black Metal", "Crossover", "Contemporary Christian", "Christian Rock", "Merengue", "Salsa",
    "Thrash Metal", "Anime", "JPop", "Synthpop",
};
static_assert(sizeof kGenres / sizeof kGenres[0] == 148);

// Frame ids by field: v2.3 and v2.4, then v2.2 (whose genre is never read).
constexpr const char* kIds23[] = {"TIT2", "TPE1", "TALB", "TRCK", "TDRC", "TCON"};
// The order matches kIds23, so a field picks the same item from either table.
constexpr const char* kIds22[] = {"TT2", "TP1", "TAL", "TRK", "TYE", "XXX"};

bool high_surrogate(char16_t u) { return u >= 0xD800 && u <= 0xDBFF; }

// UTF-16 text up to its terminator, cut without splitting a surrogate pair.
std::string from_utf16(std::span<const std::uint8_t> bytes, bool big_endian) {
  std::u16string units;
  for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
    // Two bytes make one unit; a final odd byte is ignored.
    char16_t u = big_endian ? char16_t(bytes[i] << 8 | bytes[i + 1]) : char16_t(bytes[i + 1] << 8 | bytes[i]);
    if (u == 0) break;
    units.push_back(u);
    if (units.size() == id3::kMaxTextUnits) break;
  }
  // When the cut falls right after a high surrogate, that half pair is dropped so the conversion
  // gets no lone surrogate.
  if (units.size() == id3::kMaxTextUnits && high_surrogate(units.back())) units.pop_back();
  return base::utf16_to_utf8(units);
}

// UTF-8 text cut to whole characters of at most the UTF-16 limit.
std::string cut_utf8(std::string text) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // A lead byte's pattern gives the sequence length; a 4-byte sequence is a surrogate pair in
    // UTF-16 and counts as 2 units.
    std::size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    std::size_t need = len == 4 ? 2 : 1;
    // The text is cut before the first character that would pass 259 units: with 258 units used, a
    // 4-byte character needs 2 and is dropped together with everything after it.
    if (units + need > id3::kMaxTextUnits) {
      text.resize(i);
      break;
    }
    units += need;
    i += len;
  }
  return text;
}

std::string from_eight_bit(std::span<const std::uint8_t> bytes) {
  const char* p = reinterpret_cast<const char*>(bytes.data());
  std::size_t n = 0;
  while (n < bytes.size() && p[n] != '\0') ++n;
  return cut_utf8(base::eight_bit_to_utf8(std::string_view(p, n)));
}

}  // namespace

const char* id3_genre_name(int index) {
  if (index < 0 || index >= static_cast<int>(id3::kGenreCount)) return nullptr;
  return kGenres[index];
}

std::string id3_decode_text(std::span<const std::uint8_t> data) {
  if (data.empty()) return {};
  std::uint8_t encoding = data[0];
  std::span<const std::uint8_t> text = data.subspan(1);
  // Any other encoding byte, UTF-8 included, goes through from_eight_bit.
  if (encoding == id3::kUtf16Bom || encoding == id3::kUtf16Be) {
    // A byte-order mark decides the order and is dropped; without one, v2.3 readers
    // took little-endian, and encoding 2 is big-endian by definition.
    bool big = encoding == id3::kUtf16Be;
    // The byte-order mark overrides the encoding byte in both directions.
    if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) {
      big = false;
      text = text.subspan(2);
    } else if (text.size() >= 2 && text[0] == 0xFE && text[1] == 0xFF) {
      big = true;
      text = text.subspan(2);
    }
    return from_utf16(text, big);
  }
  return from_eight_bit(text);
}

bool id3v2_frame_text(std::span<const std::uint8_t> tag, int major, const char* frame_id,
                      std::string& out) {
  // v2.2 frames have 3-byte ids and 6-byte headers; v2.3 and v2.4 have 4 and 10. The walk starts
  // right after the 10-byte tag header.
  const std::size_t id_len = major == 2 ? 3 : 4;
  const std::size_t header = major == 2 ? id3::kFrameHeader22 : id3::kFrameHeader23;
  std::size_t pos = id3::kHeaderSize;
  while (pos + header <= tag.size()) {
    const std::uint8_t* h = tag.data() + pos;
    // The size is 24-bit in v2.2, syncsafe in v2.4 and a plain 32-bit value in v2.3.
    std::uint64_t size = major == 2 ? id3::be24(h + 3) : major == 4 ? id3::syncsafe32(h + 4) : id3::be32(h + 4);
    // A zero size (padding or a broken frame) ends the search as not found.
    if (size < 1) return false;
    // Written as a subtraction because the loop condition keeps pos plus header within the tag, so
    // nothing can wrap around.
    if (size > tag.size() - pos - header) return false;  // runs past the tag or the file
    if (std::memcmp(h, frame_id, id_len) == 0) {
      out = id3_decode_text(tag.subspan(pos + header, static_cast<std::size_t>(size)));
      return true;
    }
    // For example, a v2.3 frame at 10 with size 20 puts the next header at 10 + 10 + 20 = 40.
    pos += header + static_cast<std::size_t>(size);
  }
  return false;
}

bool id3v1_field(std::span<const std::uint8_t, 128> t, int field, std::string& out) {
  switch (field) {
    case kId3Title:
      out = from_eight_bit(t.subspan(id3::kTitleOffset, id3::kTextFieldSize));
      return true;
    case kId3Artist:
      out = from_eight_bit(t.subspan(id3::kArtistOffset, id3::kTextFieldSize));
      return true;
    case kId3Album:
      out = from_eight_bit(t.subspan(id3::kAlbumOffset, id3::kTextFieldSize));
      return true;
    case kId3Year:
      out = from_eight_bit(t.subspan(id3::kYearOffset, id3::kYearSize));
      return true;
    case kId3Genre: {
      // Read as signed, so bytes from 128 to 255 (255 is commonly "no genre") come out negative
      // and are rejected.
      auto genre = static_cast<std::int8_t>(t[id3::kGenreOffset]);
      if (genre < 0) return false;
      out = kGenres[genre];
      return true;
    }
    default:
      return false;  // no track in a v1 trailer
  }
}

int ID3Reader::Open(const std::string& path) {
  // Close first, so reusing a reader releases the previous file and mapping.
  Close();
  fd_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  struct stat st {};
  if (!fd_.valid() || ::fstat(fd_.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
    Close();
    return 0;
  }
  file_size_ = static_cast<std::uint64_t>(st.st_size);
  head_.resize(id3::kHeadRead);
  ssize_t n = ::pread(fd_.get(), head_.data(), head_.size(), 0);
  // A failed pread (-1) or a file under 20 bytes has no tag here.
  if (n < static_cast<ssize_t>(id3::kMinFileBytes)) {
    Close();
    return 0;
  }
  head_.resize(static_cast<std::size_t>(n));
  if (std::memcmp(head_.data(), "ID3", 3) == 0) {
    version_ = 2;
    major_ = head_[id3::kMajorOffset];
    revision_ = head_[id3::kRevisionOffset];
    // The 10-byte header is not counted in the syncsafe size, so it is added. For example, size
    // bytes 00 00 02 01 give 2 * 128 + 1 = 257 and an end of 267, capped at the file size.
    std::uint64_t end = id3::kHeaderSize + std::uint64_t{id3::syncsafe32(&head_[id3::kSizeOffset])};
    tag_end_ = static_cast<std::size_t>(std::min(end, file_size_));
    // A tag of up to 128 bytes is already in head_; a larger one up to kMaxReadTag is read in
    // full, and a larger one still is mapped later by tag_bytes.
    if (tag_end_ > head_.size() && tag_end_ <= id3::kMaxReadTag) {
      std::size_t have = head_.size();
      head_.resize(tag_end_);
      ssize_t more = ::pread(fd_.get(), head_.data() + have, tag_end_ - have, static_cast<off_t>(have));
      head_.resize(have + static_cast<std::size_t>(std::max<ssize_t>(more, 0)));
      tag_end_ = head_.size();  // the file may have shrunk since
    }
    return 1;
  }
  if (file_size_ >= id3::kTrailerSize) {
    std::uint64_t at = file_size_ - id3::kTrailerSize;
    // When the whole file fits in the first read, the trailer is copied from head_; otherwise it
    // is read from the end.
    bool read = at + id3::kTrailerSize <= head_.size()
                    ? (std::memcpy(trailer_, &head_[at], sizeof trailer_), true)
                    : ::pread(fd_.get(), trailer_, sizeof trailer_, static_cast<off_t>(at)) ==
                          static_cast<ssize_t>(sizeof trailer_);
    if (read && std::memcmp(trailer_, "TAG", 3) == 0) {
      version_ = 1;
      return 1;
    }
  }
  Close();
  return 0;
}

std::span<const std::uint8_t> ID3Reader::tag_bytes() {
  // tag_end_ may be smaller than head_, so only the tag's bytes are handed out.
  if (tag_end_ <= head_.size()) return std::span<const std::uint8_t>(head_.data(), tag_end_);
  if (!map_) {
    // Mapped once and kept until Close. A failed map gives an empty span, which id3v2_frame_text
    // reads as no frame.
    void* p = ::mmap(nullptr, tag_end_, PROT_READ, MAP_PRIVATE, fd_.get(), 0);
    if (p == MAP_FAILED) return {};
    map_ = p;
    map_size_ = tag_end_;
  }
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(map_), map_size_);
}

int ID3Reader::GetFrameText(int field, std::string& out) {
  if (field < kId3Title || field > kId3Genre) return 0;
  if (version_ == 1) return id3v1_field(std::span<const std::uint8_t, 128>(trailer_), field, out) ? 1 : 0;
  // A tag with no bytes after its 10-byte header has no frames.
  if (version_ != 2 || tag_end_ <= id3::kHeaderSize) return 0;
  const char* id = major_ == 2 ? kIds22[field] : kIds23[field];
  return id3v2_frame_text(tag_bytes(), major_, id, out) ? 1 : 0;
}

void ID3Reader::Close() {
  if (map_) ::munmap(map_, map_size_);
  map_ = nullptr;
  map_size_ = 0;
  head_.clear();
  fd_.reset();
  // -1 marks that nothing is open, so GetFrameText returns 0 until the next successful Open.
  version_ = -1;
  major_ = revision_ = 0;
  file_size_ = 0;
  tag_end_ = 0;
}

}  // namespace qbx::common
