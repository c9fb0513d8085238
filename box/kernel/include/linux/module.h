#ifndef QBX_KAPI_LINUX_MODULE_H
#define QBX_KAPI_LINUX_MODULE_H

#include "types.h"
#include "version.h"

#ifdef __cplusplus
extern "C" {
#endif
/* The loader keeps the use count; rmmod is refused while it is above 0. */
void __mod_use_count(int delta);
#ifdef __cplusplus
}
#endif

#define MOD_INC_USE_COUNT __mod_use_count(1)
#define MOD_DEC_USE_COUNT __mod_use_count(-1)

#define __MODULE_STRING_1(x) #x
#define __MODULE_STRING(x) __MODULE_STRING_1(x)

/* Tags in the ".modinfo" section, read by modinfo and insmod. */
#define __MODINFO(tag, text) \
  static const char tag[] __attribute__((section(".modinfo"), used, aligned(1))) = text

#define MODULE_DESCRIPTION(desc) __MODINFO(__module_description, "description=" desc)
#define MODULE_PARM(var, type) __MODINFO(__module_parm_##var, "parm_" __MODULE_STRING(var) "=" type)
#define MODULE_PARM_DESC(var, desc) __MODINFO(__module_parm_desc_##var, "parm_desc_" __MODULE_STRING(var) "=" desc)

/* One file of each module carries the kernel version; the others define __NO_VERSION__. */
#ifndef __NO_VERSION__
__MODINFO(__module_kernel_version, "kernel_version=" UTS_RELEASE);
#endif

#define module_init(x) int init_module(void) __attribute__((alias(#x)));
#define module_exit(x) void cleanup_module(void) __attribute__((alias(#x)));

#endif
