#pragma once
// The broker's default radio stations: one station file each in the shared radio folder's
// "RadioIO". Their streams are ports of one provider's host, which the installation names
// (QBX_RADIO_HOST and QBX_RADIO_FIRST_PORT when building).
#include <array>
#include <cstddef>
#include <string>

namespace qbx::startsvc {

constexpr std::array<const char*, 19> kDefaultStations = {
    "70s pop.qbx",   "80s pop.qbx",      "90s.qbx",          "Acoustic.qbx", "Ambient.qbx",
    "Blue Grass.qbx", "Classic RNB.qbx", "Classic Rock.qbx", "Classical.qbx", "Disco.qbx",
    "Eclectic.qbx",  "Edge.qbx",         "History of Rock.qbx", "Idols.qbx", "Jam.qbx",
    "Pop.qbx",       "Rock.qbx",         "Seasons.qbx",      "Smooth Jazz.qbx",
};

// The stream link of the station at index (in kDefaultStations order).
std::string default_station_link(std::size_t index);

}  // namespace qbx::startsvc
