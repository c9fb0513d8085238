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
// Largest UDP payload over IPv4: 65535 less the IP and UDP headers.
constexpr std::size_t kMaxDatagram = 65507;
// The name picture a box may ask for: the renderer's own limits.
constexpr std::uint32_t kMaxImageWidth = kNameImageMaxWidth;
constexpr std::uint32_t kMaxImageHeight = kNameImageMaxHeight;

}  // namespace zelsms::regsvc_limits
