/*
 * Declares the kernel's memcpy for modules, with the standard signature.
 */
#ifndef QBX_KAPI_LINUX_STRING_H
#define QBX_KAPI_LINUX_STRING_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif
void *memcpy(void *to, const void *from, size_t n);
#ifdef __cplusplus
}
#endif

#endif
