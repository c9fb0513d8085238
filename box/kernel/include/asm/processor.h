#ifndef QBX_KAPI_ASM_PROCESSOR_H
#define QBX_KAPI_ASM_PROCESSOR_H

#ifdef __cplusplus
extern "C" {
#endif
unsigned int __mfdcr(unsigned int dcrn);
void __mtdcr(unsigned int dcrn, unsigned int val);
#ifdef __cplusplus
}
#endif

/* The DCR number is encoded in the instruction: it must be a constant. */
#define mfdcr(rn)                      \
  ({                                   \
    enum { __mfdcr_rn = (rn) };        \
    __mfdcr(__mfdcr_rn);               \
  })
#define mtdcr(rn, v)                   \
  do {                                 \
    enum { __mtdcr_rn = (rn) };        \
    __mtdcr(__mtdcr_rn, (v));          \
  } while (0)

#endif
