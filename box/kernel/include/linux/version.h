/*
 * Holds the kernel release string that modules record as their kernel version in .modinfo.
 */
#ifndef QBX_KAPI_LINUX_VERSION_H
#define QBX_KAPI_LINUX_VERSION_H

#define UTS_RELEASE "2.4.31-v1.1-zelqbx"

#endif
