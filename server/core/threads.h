#pragma once
// zelsms's service threads: started once, never stopped or joined.
#include <cstdint>
#include <pthread.h>

namespace zelsms {

struct ThreadRecord {
  std::uint32_t id = 0;
  pthread_t handle{};
  std::uint32_t state = 0;
};

using ThreadRoutine = void* (*)(void*);

// Starts a detached thread with the default stack; 1, or 0 (traced).
int th_create(ThreadRecord& record, ThreadRoutine routine, void* argument);

}  // namespace zelsms
