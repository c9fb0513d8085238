#pragma once
// Layout of the global atom table file. Every process of the user maps it MAP_SHARED;
// it holds a process-shared mutex, so it is host byte order and host layout, and is
// never carried to another machine.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

#include "platform/sys/atoms.h"

namespace qbx::sys::atom_table {

constexpr std::uint32_t kMagic = 0x41584251;  // "QBXA" in memory
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kCapacity = 4096;     // atoms the table can hold at once
constexpr Atom kFirstAtom = 0xC000;           // string atoms are numbered from here
static_assert(kFirstAtom + kCapacity - 1 <= 0xFFFF, "atom numbers must fit 16 bits");

struct Header {
  std::uint32_t magic;     // written last during set-up: a table without it is unfinished
  std::uint32_t version;
  std::uint32_t capacity;  // slots that follow the header
  std::uint32_t next;      // where the search for a free slot starts (any value is safe)
  pthread_mutex_t mutex;   // robust, process-shared; guards everything below the header
  // Bumped (under the mutex) by every add and delete; read without the lock, so a reader
  // can tell cheaply that nothing changed. Zero in a table made before it existed.
  std::uint32_t generation;
  unsigned char reserved[128 - 16 - sizeof(pthread_mutex_t) - 4];
};

// A slot is in use while count > 0. A new atom's name is written before its count,
// so a process dying half-way leaves the slot free rather than half-named.
struct Slot {
  std::uint32_t count;
  std::uint32_t length;            // bytes of name; above kMaxAtomName the slot is damaged
  char name[kMaxAtomName + 1];     // first spelling, NUL-terminated
};

constexpr std::size_t kMagicOffset = 0;
constexpr std::size_t kVersionOffset = 4;
constexpr std::size_t kCapacityOffset = 8;
constexpr std::size_t kNextOffset = 12;
constexpr std::size_t kMutexOffset = 16;
constexpr std::size_t kGenerationOffset = kMutexOffset + sizeof(pthread_mutex_t);
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kSlotSize = 264;
constexpr std::size_t kFileSize = kHeaderSize + kCapacity * kSlotSize;

static_assert(offsetof(Header, magic) == kMagicOffset);
static_assert(offsetof(Header, version) == kVersionOffset);
static_assert(offsetof(Header, capacity) == kCapacityOffset);
static_assert(offsetof(Header, next) == kNextOffset);
static_assert(offsetof(Header, mutex) == kMutexOffset);
static_assert(offsetof(Header, generation) == kGenerationOffset && kGenerationOffset % 4 == 0);
static_assert(sizeof(Header) == kHeaderSize);
static_assert(offsetof(Slot, count) == 0);
static_assert(offsetof(Slot, length) == 4);
static_assert(offsetof(Slot, name) == 8);
static_assert(sizeof(Slot) == kSlotSize);

}  // namespace qbx::sys::atom_table
