/*
 * Declares printk, the kernel log call, with printf-style format checking.
 */
#ifndef QBX_KAPI_LINUX_KERNEL_H
#define QBX_KAPI_LINUX_KERNEL_H

#include "types.h"

#ifdef __cplusplus
extern "C" {
#endif
int printk(const char *fmt, ...) __attribute__((format(printf, 1, 2)));
#ifdef __cplusplus
}
#endif

#endif
