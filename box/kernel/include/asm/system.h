/*
 * save_flags stores the interrupt state in its argument, cli turns interrupts off, restore_flags
 * reinstates the saved state.
 */
#ifndef QBX_KAPI_ASM_SYSTEM_H
#define QBX_KAPI_ASM_SYSTEM_H

#ifdef __cplusplus
extern "C" {
#endif
unsigned long __save_flags(void);
void __restore_flags(unsigned long flags);
void __cli(void);
#ifdef __cplusplus
}
#endif

#define save_flags(x) ((x) = __save_flags())
#define restore_flags(x) __restore_flags(x)
#define cli() __cli()

#endif
