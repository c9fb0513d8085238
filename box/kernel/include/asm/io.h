/*
 * Memory-mapped register access for the box: ioremap maps a physical window to a pointer, the in_
 * and out_ functions read and write 8-, 16- and 32-bit big-endian registers through it, and
 * iobarrier_rw orders those accesses.
 */
#ifndef QBX_KAPI_ASM_IO_H
#define QBX_KAPI_ASM_IO_H

#ifdef __cplusplus
extern "C" {
#endif
void *ioremap(unsigned long address, unsigned long size);
void iounmap(void *addr);

int in_8(volatile unsigned char *addr);
void out_8(volatile unsigned char *addr, int val);
int in_be16(volatile unsigned short *addr);
void out_be16(volatile unsigned short *addr, int val);
unsigned in_be32(volatile unsigned *addr);
void out_be32(volatile unsigned *addr, int val);

void __iobarrier(void);
#ifdef __cplusplus
}
#endif

/* Orders register accesses against one another (eieio on the box). */
#define iobarrier_rw() __iobarrier()

#endif
