#pragma once
// A song being filed: its tags and the answers the library's rules ask of it.
#include <string>
#include <string_view>

#include "common/xml/xml.h"

namespace qbx::common {

class LibraryNode {
 public:
  explicit LibraryNode(std::string name = {}) : name_(std::move(name)) {}
  virtual ~LibraryNode() = default;
  virtual bool GetAttribute(std::string_view /*name*/, std::string& /*out*/) const { return false; }
  virtual void WriteSong(CXML& /*list*/, int /*grouped*/, std::string_view /*attribute*/) {}
  virtual void AppendAttribute(CXML& /*list*/) {}
  virtual void AppendText(std::string_view /*text*/) {}

  const std::string& name() const { return name_; }
  const std::string& value() const { return value_; }

 protected:
  std::string name_;
  std::string value_;
};

class SongNode : public LibraryNode {
 public:
  // Reads the file's size, time and tags.
  explicit SongNode(const std::string& path);

  // Always true: a name outside the table answers "DUMMY".
  bool GetAttribute(std::string_view name, std::string& out) const override;
  // grouped 0: the song's MUSIC item; else the FOLDER entry of its value of attribute,
  // once per value.
  void WriteSong(CXML& list, int grouped, std::string_view attribute) override;
  // The pairs naming the song's ARTIST, ALBUM, YEAR and GENRE lists.
  void AppendAttribute(CXML& list) override;
  void AppendText(std::string_view text) override;

  const CXMLItem& item() const { return item_; }

 private:
  CXMLItem item_;
};

// attribute + "_" + the value's short id + ".XML": the name of that value's list.
std::string GroupListName(std::string_view attribute, std::string_view value);

}  // namespace qbx::common
