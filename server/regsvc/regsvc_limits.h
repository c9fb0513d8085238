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
// MACs remembered as having asked (some 130 bytes each); past this the one whose last
// ask is oldest is forgotten. A MAC that has asked again while remembered, and has not
// been probed since, goes ahead of every first ask, whatever its source. What that bounds:
// - a box that asks every 3 s is remembered while fewer than kMaxAskers other MACs ask
//   between two of its asks: floods of up to about 1300 new MACs a second. Past that it
//   may be forgotten between asks, and waits as a first ask among the flood's;
// - from its second ask it is probed after the probe in progress and one probe for each
//   MAC that asked again before it did and has not been probed since. A flood of MACs
//   that each ask once adds none: the box has its answer about 3 s after its first ask
//   plus two probes (a few seconds each on a plain LAN, at most about 22 s: kMaxScanMs
//   and two last checks). A sender that keeps N MACs asking ahead of it adds N probes (N
//   at most kMaxAskers), as MACs cost nothing; when those fill the queue the box is
//   turned away but keeps its place, and is taken at its next ask (a first ask may be
//   probed meanwhile).
constexpr std::size_t kMaxAskers = 4096;
// Largest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr std::size_t kMaxDatagram = 65507;
// The name picture a box may ask for: the renderer's own limits.
constexpr std::uint32_t kMaxImageWidth = kNameImageMaxWidth;
constexpr std::uint32_t kMaxImageHeight = kNameImageMaxHeight;

}  // namespace zelsms::regsvc_limits
