#ifndef QBX_KAPI_OS_OS_INTERRUPT_H
#define QBX_KAPI_OS_OS_INTERRUPT_H

/* The box's OS-abstraction module: interrupt lines and critical sections. */

typedef void (*os_irq_handler)(unsigned int irq, void *data);

#ifdef __cplusplus
extern "C" {
#endif
/* 0 when the handler is installed and the line enabled. */
int os_install_irq(unsigned int irq, unsigned int priority, os_irq_handler handler, void *data);
int os_uninstall_irq(unsigned int irq);
int os_disable_irq(unsigned int irq);
/* Interrupts are off until the value is handed back. */
unsigned long os_enter_critical_section(void);
void os_leave_critical_section(unsigned long flags);
#ifdef __cplusplus
}
#endif

#endif
