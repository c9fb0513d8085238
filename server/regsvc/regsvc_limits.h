#pragma once
// Time-outs and limits of the registration, ID and name-image services.
#include <cstddef>
#include <cstdint>

#include "server/nameimage/name_image.h"

namespace zelsms::regsvc_limits {

// How long a request may take to arrive in full once its first bytes are there (ms).
constexpr int kRecvTimeoutMs = 2000;
// Sockets served; those made beyond this are left alone.
constexpr std::size_t kMaxWaitSockets = 64;
// ID requests that need the network probed (a box new to this PC) wait for the one probing
// thread; beyond these counts, in all and from one source address, they are dropped (the
// box asks again).
constexpr std::size_t kMaxPendingProbes = 8;
constexpr std::size_t kMaxPendingProbesPerSource = 2;
// The probe time charged to a source address or MAC halves in this time (ms): a few
// probes of a box that asked a minute ago weigh little against a sender probed without
// pause.
constexpr std::uint32_t kProbeUseHalfLifeMs = 30 * 1000;
// Charges remembered, per kind (addresses, MACs); past this the lightest is forgotten,
// and one that has faded below a millisecond is forgotten anyway.
constexpr std::size_t kMaxProbeUses = 256;
// A MAC's ask is remembered this long (ms): one that asks again within it is a repeater,
// and one that keeps asking at least this often is known to have done so since a given
// tick (AskMemory).
constexpr std::uint32_t kAskMemoryMs = 10 * 1000;
// Slots of that memory, 16 bytes each: 1 MiB, whatever the rate of MACs. No MAC is
// forgotten within kAskMemoryMs at any rate. Past about kAskSlots MACs in kAskMemoryMs
// (some 6,500 new MACs a second), many first asks count as repeaters, and a new box may
// have to ask a few more times before it holds a slot and its asks count as kept up.
constexpr std::size_t kAskSlots = std::size_t{1} << 16;
// A repeater that has kept asking this long (ms) goes ahead of those that have not: the
// third ask of a box that asks every 3 s.
constexpr std::uint32_t kKeptAskingMs = 5 * 1000;
// What that gives a box new to this PC that asks every T (at most kAskMemoryMs), with P
// one probe (a few seconds on a plain LAN, at most about 22 s: kMaxScanMs and two last
// checks). It is answered, counted from its first ask, within:
// (a) beside new MACs, each asking once or twice, at any rate:
//   - from one host's own address: kKeptAskingMs + T + 3P. The host holds
//     kMaxPendingProbesPerSource places and is charged for each probe, so the box waits
//     for the probe in progress and at most one of the host's before its own;
//   - from invented sources or 0.0.0.0, asking less than kKeptAskingMs apart:
//     kKeptAskingMs + T + 2P, as the box has by then kept asking longer than any;
//   - from invented sources, asking twice further apart: those that began before the box
//     go first, but have asked twice within kAskMemoryMs of its first ask, and at most
//     kMaxPendingProbes of them wait: kAskMemoryMs + T + (kMaxPendingProbes + 1) P;
// (b) beside a pool of N MACs asking in a round, begun before the box:
//   - from one host's own address: kKeptAskingMs + T + 3P, as in (a);
//   - from N invented sources, or from 0.0.0.0 as the box: kKeptAskingMs + T + (N + 2) P.
//     Each goes ahead of the box at most once: probed, it is probed lately and starts
//     its time of asking over;
// (c) otherwise as before: beside MACs that each ask once, T + 2P (its second ask goes
//   ahead of all first asks); a box that holds its address, and registration, are
//   answered at once; first asks share what is left by probe time. A sender that spoofs
//   the box's own address, and has probes charged to it, puts the box behind settled
//   repeaters of other sources until that charge fades.
// Largest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr std::size_t kMaxDatagram = 65507;
// The name picture a box may ask for: the renderer's own limits.
constexpr std::uint32_t kMaxImageWidth = kNameImageMaxWidth;
constexpr std::uint32_t kMaxImageHeight = kNameImageMaxHeight;

}  // namespace zelsms::regsvc_limits
