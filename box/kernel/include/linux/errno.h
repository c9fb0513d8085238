#ifndef QBX_KAPI_LINUX_ERRNO_H
#define QBX_KAPI_LINUX_ERRNO_H

/* The values of the box's kernel (PowerPC uses the generic numbers for these). */
#define EINTR 4
#define EIO 5
#define EFAULT 14
#define EBUSY 16
#define ENODEV 19
#define EINVAL 22
#define ERESTARTSYS 512

#endif
