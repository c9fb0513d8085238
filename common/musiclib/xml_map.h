#pragma once
// The name map: short ids ("S%05d") for the values the music library groups by, kept in
// both directions and stored in map_map.xml.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace qbx::common {

class CXMLMap {
 public:
  CXMLMap() = default;
  virtual ~CXMLMap() = default;
  CXMLMap(const CXMLMap&) = delete;
  CXMLMap& operator=(const CXMLMap&) = delete;

  // Adds the file's entries to the map; 1 when the document was read to its end. A file
  // that is not XML or too large changes nothing; a MAP without First or Second ends
  // the load with 0 and keeps what was read before it.
  int Load(const std::string& path);
  // Load's work on the file's bytes; source names them in traces.
  int LoadBytes(std::string_view bytes, const std::string& source);
  // Writes every entry in key order (empty and "*" texts left out) by rename; 1 or 0.
  int Save(const std::string& path) const;
  // The document Save writes.
  std::string SaveText() const;
  // 1 and the partner of text in out, else 0 and out untouched.
  int Lookup(std::string_view text, std::string& out) const;
  int GetValue(std::string_view text, std::string& out) const { return Lookup(text, out); }
  // The text's id: its partner when that is an id, else a new one, paired with it.
  void GetOrCreateId(std::string_view text, std::string& out);
  // map[a] = b and map[b] = a.
  void SetPair(std::string_view a, std::string_view b);
  // Forgets every entry and starts the ids again.
  void Clear() {
    map_.clear();
    counter_ = 0;
  }

  const std::map<std::string, std::string, std::less<>>& entries() const { return map_; }
  std::int64_t next_id() const { return counter_; }

 private:
  void move_counter_past_ids();

  std::map<std::string, std::string, std::less<>> map_;
  std::int64_t counter_ = 0;
};

// True for "S" followed by five or more digits and nothing else.
bool IsShortId(std::string_view text);

// The process's own map, used by the wrappers below.
CXMLMap& ProcessXmlMap();

int XmlMapLoad(const std::string& path);
int XmlMapLookup(std::string_view text, std::string& out);
void XmlMapGetId(std::string_view text, std::string& out);
void XmlMapSet(std::string_view a, std::string_view b);
// Always 1: a failed write shows only in the traces.
int XmlMapSave(const std::string& path);

}  // namespace qbx::common
