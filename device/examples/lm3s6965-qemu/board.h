/* The LM3S6965 evaluation board as far as the example needs it: a
 * millisecond clock and three UARTs. UART0 is the update line, UART1 shows
 * the stored image, UART2 a log. */
#ifndef BOARD_H
#define BOARD_H

#include <stdint.h>

/* The receive ring between the UART0 interrupt and the main loop: it holds
 * what the tool sends while the device writes a page (RVD_RX_BUFFER_MIN). */
#define UART0_RX_RING 256u

void board_init(void);
uint32_t board_ms(void);

/* UART0, the update line. */
int uart0_get(uint8_t *byte);     /* 1 and the next received byte, or 0 */
uint32_t uart0_take_lost(void);   /* bytes lost since the last call */
int uart0_pending(void);          /* bytes waiting in the ring */
uint32_t uart0_take_peak(void);   /* most bytes the ring held since the last call */
void uart_put(int uart, uint8_t byte);
void uart_puts(int uart, const char *text);
void uart_putu(int uart, uint32_t value);

/* Masks interrupts while the main loop decides whether to sleep, so none
 * slips by between the look and the WFI; WFI wakes on a masked interrupt
 * too, which then runs when board_irq_on unmasks it. */
void board_irq_off(void);
void board_irq_on(void);
void board_wait_for_interrupt(void);

void systick_handler(void);
void uart0_handler(void);

#endif
