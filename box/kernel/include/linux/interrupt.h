/*
 * Interrupt-line registration: request_irq installs a handler that receives the line, the dev_id
 * pointer and registers; free_irq removes it by line and dev_id.
 */
#ifndef QBX_KAPI_LINUX_INTERRUPT_H
#define QBX_KAPI_LINUX_INTERRUPT_H

#define SA_INTERRUPT 0x20000000 /* a fast handler: runs with interrupts off */

struct pt_regs;

#ifdef __cplusplus
extern "C" {
#endif
int request_irq(unsigned int irq, void (*handler)(int, void *, struct pt_regs *), unsigned long flags,
                const char *name, void *dev_id);
void free_irq(unsigned int irq, void *dev_id);
#ifdef __cplusplus
}
#endif

#endif
