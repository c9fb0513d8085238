#ifndef QBX_KAPI_ASM_TIME_H
#define QBX_KAPI_ASM_TIME_H

#ifdef __cplusplus
extern "C" {
#endif
/* The lower word of the processor's time base. */
unsigned long get_tbl(void);
#ifdef __cplusplus
}
#endif

#endif
