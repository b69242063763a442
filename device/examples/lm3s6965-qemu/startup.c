/* Vector table and reset for the LM3S6965 (Cortex-M3). */
#include <stdint.h>

#include "board.h"

extern uint32_t _data_start, _data_end, _data_load, _bss_start, _bss_end, _stack_top;

int main(void);
void reset_handler(void);

static void default_handler(void) {
  for (;;) {
  }
}

void reset_handler(void) {
  uint32_t *from = &_data_load;
  uint32_t *to;
  for (to = &_data_start; to < &_data_end;) *to++ = *from++;
  for (to = &_bss_start; to < &_bss_end;) *to++ = 0;
  main();
  for (;;) {
  }
}

/* The compiler may call these for structure copies and clears. */
void *memcpy(void *dest, const void *src, unsigned int n);
void *memset(void *dest, int c, unsigned int n);
void *memcpy(void *dest, const void *src, unsigned int n) {
  uint8_t *d = dest;
  const uint8_t *s = src;
  while (n--) *d++ = *s++;
  return dest;
}
void *memset(void *dest, int c, unsigned int n) {
  uint8_t *d = dest;
  while (n--) *d++ = (uint8_t)c;
  return dest;
}

typedef void (*vector)(void);

/* 16 system exceptions, then the peripheral interrupts up to UART0 (IRQ 5). */
__attribute__((section(".vectors"), used)) static const vector vectors[16 + 6] = {
    (vector)(uintptr_t)&_stack_top,
    reset_handler,
    default_handler, /* NMI */
    default_handler, /* hard fault */
    default_handler, /* memory management */
    default_handler, /* bus fault */
    default_handler, /* usage fault */
    0, 0, 0, 0,
    default_handler, /* SVCall */
    default_handler, /* debug monitor */
    0,
    default_handler, /* PendSV */
    systick_handler,
    default_handler, /* IRQ 0: GPIO A */
    default_handler, /* IRQ 1: GPIO B */
    default_handler, /* IRQ 2: GPIO C */
    default_handler, /* IRQ 3: GPIO D */
    default_handler, /* IRQ 4: GPIO E */
    uart0_handler,   /* IRQ 5: UART0 */
};
