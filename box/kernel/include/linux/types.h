#ifndef QBX_KAPI_LINUX_TYPES_H
#define QBX_KAPI_LINUX_TYPES_H

typedef __SIZE_TYPE__ size_t;
typedef __PTRDIFF_TYPE__ ssize_t;
typedef __INT64_TYPE__ loff_t; /* long long on the box */
typedef unsigned short kdev_t;

#ifndef NULL
#define NULL ((void *)0)
#endif

#endif
