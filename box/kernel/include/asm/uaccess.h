#ifndef QBX_KAPI_ASM_UACCESS_H
#define QBX_KAPI_ASM_UACCESS_H

#include "../linux/types.h"

#ifdef __cplusplus
extern "C" {
#endif
/* Both return the number of bytes that could not be copied. */
unsigned long copy_to_user(void *to, const void *from, unsigned long n);
unsigned long copy_from_user(void *to, const void *from, unsigned long n);
#ifdef __cplusplus
}
#endif

#endif
