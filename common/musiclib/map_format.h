#pragma once
// map_map.xml: the name map's file. One MAP element per entry below Root, the key in
// First and the partner in Second; each pair is stored in both directions.
#include <cstdint>
#include <string_view>

namespace qbx::common::map_format {

constexpr std::string_view kDeclaration = "version='1.0' encoding='UTF-8' standalone='yes'";
constexpr const char* kRoot = "Root";
constexpr const char* kMap = "MAP";  // matched without regard to case when read
constexpr const char* kFirst = "First";
constexpr const char* kSecond = "Second";
constexpr const char* kFileName = "map_map.xml";

// Maps and library lists larger than this are refused before they are read.
constexpr std::uint64_t kMaxFileBytes = 64ull << 20;

// Short ids: "S" and at least five decimal digits.
constexpr char kIdPrefix = 'S';
constexpr std::size_t kIdMinDigits = 5;
// Entries with this text on either side stay in memory but are never written: it marks
// "every value" in the library's rules.
constexpr std::string_view kAllValues = "*";

}  // namespace qbx::common::map_format
