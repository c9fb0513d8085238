#pragma once
// Layout of a named event's file, mapped MAP_SHARED by every process that opened the
// event. Host byte order: the file is shared memory of one machine only.
//
// Byte-range locks on the file (not its contents) keep the event's life: byte 0 is taken
// exclusively while a process opens or closes the event, and every open handle holds a
// shared lock on byte 1. Nobody holding byte 1 means nobody has the event open.
#include <cstddef>
#include <cstdint>

namespace qbx::sys::event_file {

constexpr std::uint32_t kMagic = 0x45584251;  // "QBXE" in memory
constexpr std::uint32_t kVersion = 1;
constexpr long kGuardByte = 0;
constexpr long kLiveByte = 1;

struct Block {
  std::uint32_t magic;         // written last when the event is set up
  std::uint32_t version;
  std::uint32_t manual_reset;  // 0 or 1, fixed at creation
  std::uint32_t signaled;      // 0 or 1
  std::uint32_t wake_seq;      // futex word: bumped by every set() to wake the waiters
  std::uint32_t reserved[11];
};

constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kManualResetOffset = 8;
constexpr std::size_t kSignaledOffset = 12;
constexpr std::size_t kWakeSeqOffset = 16;
constexpr std::size_t kFileSize = 64;

static_assert(offsetof(Block, magic) == kMagicOffset);
static_assert(offsetof(Block, version) == kVersionOffset);
static_assert(offsetof(Block, manual_reset) == kManualResetOffset);
static_assert(offsetof(Block, signaled) == kSignaledOffset);
static_assert(offsetof(Block, wake_seq) == kWakeSeqOffset);
static_assert(sizeof(Block) == kFileSize);

}  // namespace qbx::sys::event_file
