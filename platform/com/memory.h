#pragma once
// CoTaskMem: the task allocator, which hands memory from one module to another.
#include "platform/com/types.h"

LPVOID CoTaskMemAlloc(SIZE_T size);
LPVOID CoTaskMemRealloc(LPVOID block, SIZE_T size);
void CoTaskMemFree(LPVOID block);
