/* Clock and UART driver for the LM3S6965 (PL011-style UARTs). */
#include "board.h"

#define REG(address) (*(volatile uint32_t *)(address))

#define SYSCTL_RCGC1 REG(0x400FE104u)
#define SYST_CSR REG(0xE000E010u)
#define SYST_RVR REG(0xE000E014u)
#define SYST_CVR REG(0xE000E018u)
#define NVIC_ISER0 REG(0xE000E100u)
#define NVIC_ISPR0 REG(0xE000E200u)

#define UART_BASE(n) (0x4000C000u + 0x1000u * (uint32_t)(n))
#define UART_DR(n) REG(UART_BASE(n) + 0x000u)
#define UART_RSR(n) REG(UART_BASE(n) + 0x004u)
#define UART_FR(n) REG(UART_BASE(n) + 0x018u)
#define UART_IBRD(n) REG(UART_BASE(n) + 0x024u)
#define UART_FBRD(n) REG(UART_BASE(n) + 0x028u)
#define UART_LCRH(n) REG(UART_BASE(n) + 0x02Cu)
#define UART_CR(n) REG(UART_BASE(n) + 0x030u)
#define UART_IFLS(n) REG(UART_BASE(n) + 0x034u)
#define UART_IMSC(n) REG(UART_BASE(n) + 0x038u)
#define UART_ICR(n) REG(UART_BASE(n) + 0x044u)

#define FR_RXFE (1u << 4)
#define FR_TXFF (1u << 5)
#define DR_OE (1u << 11)       /* this byte came after bytes the FIFO lost */
#define INT_RX ((1u << 4) | (1u << 6)) /* receive, receive time-out */

/* The system clock after reset: 12.5 MHz. */
#define SYSTEM_HZ 12500000u

static volatile uint32_t ms_now;
static volatile uint8_t ring[UART0_RX_RING];
static volatile uint32_t ring_head; /* written by the interrupt */
static volatile uint32_t ring_tail; /* written by the main loop */
static volatile uint32_t lost;
static volatile uint32_t ring_peak; /* most bytes the ring held since the last look */
static volatile int rx_held;        /* the ring was full: bytes wait in the UART */

static void uart_init(int n) {
  UART_CR(n) = 0;
  /* 115200 baud at 12.5 MHz: 12.5e6 / (16 * 115200) = 6.78: 6 and 50/64. */
  UART_IBRD(n) = 6;
  UART_FBRD(n) = 50;
  UART_LCRH(n) = (3u << 5) | (1u << 4); /* 8 data bits, FIFOs on */
  UART_CR(n) = (1u << 0) | (1u << 8) | (1u << 9); /* enable, transmit, receive */
}

void board_init(void) {
  SYSCTL_RCGC1 |= 0x7u; /* clocks for UART0 to UART2 */
  uart_init(0);
  uart_init(1);
  uart_init(2);
  UART_IFLS(0) = 0; /* interrupt at 1/8 full; the time-out takes the rest */
  UART_IMSC(0) = INT_RX;
  NVIC_ISER0 = 1u << 5;
  SYST_RVR = SYSTEM_HZ / 1000u - 1u;
  SYST_CVR = 0;
  SYST_CSR = 0x7u; /* processor clock, interrupt, enable */
}

uint32_t board_ms(void) { return ms_now; }

void systick_handler(void) { ms_now = ms_now + 1u; }

void uart0_handler(void) {
  UART_ICR(0) = INT_RX;
  while ((UART_FR(0) & FR_RXFE) == 0) {
    const uint32_t head = ring_head;
    uint32_t data;
    if (head - ring_tail >= UART0_RX_RING) {
      /* The ring is full: leave the rest in the UART's FIFO and take no more
       * until the main loop has made room. On a line that keeps coming the
       * FIFO then overruns, which its OE flag tells. */
      UART_IMSC(0) = 0;
      rx_held = 1;
      return;
    }
    data = UART_DR(0);
    if (data & DR_OE) lost = lost + 1u; /* at least one; the FIFO cannot say how many */
    ring[head % UART0_RX_RING] = (uint8_t)data;
    ring_head = head + 1u;
    if (head + 1u - ring_tail > ring_peak) ring_peak = head + 1u - ring_tail;
  }
}

int uart0_get(uint8_t *byte) {
  const uint32_t tail = ring_tail;
  if (tail == ring_head) return 0;
  *byte = ring[tail % UART0_RX_RING];
  ring_tail = tail + 1u;
  if (rx_held) {
    /* Room again: take what waited in the FIFO. The interrupt that left it
     * there was acknowledged already, so it is raised here by hand. */
    board_irq_off();
    rx_held = 0;
    UART_IMSC(0) = INT_RX;
    NVIC_ISPR0 = 1u << 5;
    board_irq_on();
  }
  return 1;
}

uint32_t uart0_take_peak(void) {
  uint32_t n;
  board_irq_off();
  n = ring_peak;
  ring_peak = 0;
  board_irq_on();
  return n;
}

int uart0_pending(void) { return ring_head != ring_tail; }

uint32_t uart0_take_lost(void) {
  uint32_t n;
  __asm volatile("cpsid i" ::: "memory");
  n = lost;
  lost = 0;
  __asm volatile("cpsie i" ::: "memory");
  return n;
}

void uart_put(int uart, uint8_t byte) {
  while (UART_FR(uart) & FR_TXFF) {
  }
  UART_DR(uart) = byte;
}

void uart_puts(int uart, const char *text) {
  while (*text) uart_put(uart, (uint8_t)*text++);
}

void uart_putu(int uart, uint32_t value) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = (char)('0' + value % 10u);
    value /= 10u;
  } while (value != 0);
  while (n > 0) uart_put(uart, (uint8_t)digits[--n]);
}

void board_irq_off(void) { __asm volatile("cpsid i" ::: "memory"); }
void board_irq_on(void) { __asm volatile("cpsie i" ::: "memory"); }
void board_wait_for_interrupt(void) { __asm volatile("wfi" ::: "memory"); }
