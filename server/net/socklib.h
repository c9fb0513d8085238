#pragma once
// The IPv4 socket routines of zelsms. Failures are reported through the result, never
// raised; routines that create a socket return 0 for failure (descriptors 0 to 2 are
// never handed out). Addresses are 32-bit values in network order, ports host order.
// Every socket is close-on-exec and every send uses MSG_NOSIGNAL.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zelsms {

constexpr int kInvalidSocket = -1;

// Socket start-up; nothing to load here. 1.
int sock_startup();

// Empty or absent text: address 0 and 1; a dotted address: its value and 1; else the
// first IPv4 address of a name look-up and 1, or 0 when the name does not resolve.
int resolve(const char* host, std::uint32_t* addr);

// A listening TCP socket (backlog 5, address reuse) on addr (0 = any) and port, or 0.
int tcplisten(std::uint32_t addr, std::uint16_t port);
// One connection, with no Nagle delay, and its peer; 0 when the accept fails.
int tcpaccept(int listener, std::uint32_t* peer_addr, std::uint16_t* peer_port);

// Receives exactly count bytes; each wait for data may last timeout_ms. 1 when all
// arrived, 0 on a time-out (and for the invalid socket), -1 on an error or a closed peer.
int trecvn(int sock, void* buf, int count, int timeout_ms);
// As trecvn, resumable: *have bytes are already in buf and is advanced by what arrives,
// so on a time-out (0) or an error (-1) the caller still knows what it holds.
int trecvn_keep(int sock, void* buf, std::size_t count, std::size_t* have, int timeout_ms);
// Sends all bytes in pieces of at most 65,536. 1 when all were sent (also for count <= 0),
// 0 on an error or for the invalid socket.
int sendn(int sock, const void* buf, int count);
// Sends head and then data as one gathered stream (as few calls as the socket allows).
// 1 when all bytes were sent, 0 on an error or for the invalid socket.
int sendn2(int sock, const void* head, std::size_t head_count, const void* data, std::size_t data_count);

// A UDP socket with address reuse bound to addr (0 = any) and port (0 = any), or 0.
// Bound to one of the addresses of a network interface, it takes every datagram for the
// port that arrives on that interface, broadcasts included.
int udpsock(std::uint32_t addr, std::uint16_t port);
// Sends one datagram from a fresh socket on an ephemeral port. 1 when sent, else 0.
int udpsendto(const void* buf, int count, std::uint32_t addr, std::uint16_t port);
// Receives one datagram of exactly count bytes. 1 with the source, 0 on a time-out, -1 on
// an error or a datagram of any other size (judged alone: no wait for more bytes).
int tudprecv(int sock, void* buf, int count, std::uint32_t* src_addr, std::uint16_t* src_port,
             int timeout_ms);

// Dotted text of an address.
std::string addr_text(std::uint32_t addr);
// The address of a dotted text; 0 for empty or absent text, 0xFFFFFFFF when unconvertible.
std::uint32_t dotted_addr(const char* text);

// The local address of a socket: for a UDP socket, the address on which its last datagram
// arrived (the local address it was sent to, or for a broadcast the address the socket
// was bound to, else the receiving interface's); otherwise the bound address.
std::uint32_t sock_local_addr(int sock);
// The local port, host order; 0 when unknown.
std::uint16_t sock_local_port(int sock);
// The interface index on which the socket's last datagram arrived (tudprecv); for a
// socket that has received none, the interface it is bound to, or 0.
int sock_recv_ifindex(int sock);
// Closes a socket of these routines and forgets what was kept about it.
void sock_close(int sock);

}  // namespace zelsms
