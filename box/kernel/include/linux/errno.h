#ifndef QBX_KAPI_LINUX_ERRNO_H
#define QBX_KAPI_LINUX_ERRNO_H

/* The values of the box's kernel (PowerPC uses the generic numbers for these). */
#define EPERM 1
#define ENOENT 2
#define EINTR 4
#define EIO 5
#define ENXIO 6
#define EAGAIN 11
#define ENOMEM 12
#define EFAULT 14
#define EBUSY 16
#define ENODEV 19
#define EINVAL 22
#define ENOTTY 25
#define ERESTARTSYS 512

#endif
