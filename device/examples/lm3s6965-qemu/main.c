/* A bootloader's update loop on the device library, for QEMU's lm3s6965evb.
 *
 * UART0 is the update line. Flash writes are simulated: a page of 1 KiB
 * takes 20 ms, timed by the millisecond clock while the CPU sleeps; the
 * page's bytes go out on UART1 instead, so the host can compare the
 * device's copy with the image it sent. UART2 carries a line of log for
 * each update. Built with -DWRONG_CRC, the device reports a CRC with one bit
 * flipped, which the tool must reject. */
#include "board.h"
#include "ravik_device.h"

#define PAGE_SIZE 1024u
#define PAGE_MS 20u
#define CAPACITY (192u * 1024u) /* what the rest of the flash would hold */
#define IDLE_LIMIT_MS 3000u     /* a tool gone quiet mid-update lets go after this */

#define UART_LINE 0
#define UART_COPY 1
#define UART_LOG 2

static uint8_t page[PAGE_SIZE];
static uint32_t work_until; /* when the page (or erase) under way is done */
static int working;
static uint32_t report_bytes; /* report bytes sent so far, for WRONG_CRC */

static void send(void *context, uint8_t byte) {
  (void)context;
#ifdef WRONG_CRC
  if (report_bytes > 0 && ++report_bytes == 1u + RVD_REPORT_SIZE) {
    byte ^= 0x01u; /* the CRC's last byte */
    report_bytes = 0;
  }
#endif
  uart_put(UART_LINE, byte);
}

static void start_work(uint32_t ms) {
  work_until = board_ms() + ms + 1u; /* +1: the clock's current millisecond has begun already */
  working = 1;
}

static int program(void *context, uint32_t offset, const uint8_t *data, uint32_t length) {
  uint32_t i;
  (void)context;
  (void)offset;
  for (i = 0; i < length; ++i) uart_put(UART_COPY, data[i]);
  start_work(PAGE_MS * length / PAGE_SIZE + (length % PAGE_SIZE != 0 ? 1u : 0u));
  return 0;
}

static int erase(void *context, uint32_t length) {
  (void)context;
  (void)length;
  /* The flash would be erased here; this pause also lets the tool see one
   * right behind the answer, which an image of a chunk or two needs. */
  start_work(PAGE_MS);
  return 0;
}

static int busy(void *context) {
  (void)context;
  if (working && (int32_t)(board_ms() - work_until) >= 0) working = 0;
  return working;
}

static uint32_t now_ms(void *context) {
  (void)context;
  return board_ms();
}

static void event(void *context, rvd_event what, uint32_t value) {
  (void)context;
  (void)value;
  if (what == RVD_EVENT_REPORT) report_bytes = 1;
}

static void log_update(const rvd_status *s) {
  uart_puts(UART_LOG, "update ");
  uart_putu(UART_LOG, s->sessions);
  uart_puts(UART_LOG, ": length ");
  uart_putu(UART_LOG, s->length);
  uart_puts(UART_LOG, " kept ");
  uart_putu(UART_LOG, s->kept);
  uart_puts(UART_LOG, " lost ");
  uart_putu(UART_LOG, s->lost);
  uart_puts(UART_LOG, " pauses ");
  uart_putu(UART_LOG, s->pauses);
  uart_puts(UART_LOG, " ring peak ");
  uart_putu(UART_LOG, uart0_take_peak());
  uart_puts(UART_LOG, " faults ");
  uart_putu(UART_LOG, s->faults);
  uart_puts(UART_LOG, s->reports > 0 ? " reported " : " ");
  uart_putu(UART_LOG, s->reports);
  uart_puts(UART_LOG, "\n");
}

int main(void) {
  static rvd_device device;
  rvd_config config;
  rvd_callbacks callbacks;
  uint32_t logged_reports = 0;
  uint32_t logged_faults = 0;

  board_init();
  config.page = page;
  config.page_size = PAGE_SIZE;
  config.capacity = CAPACITY;
  config.idle_limit_ms = IDLE_LIMIT_MS;
  callbacks.context = 0;
  callbacks.send = send;
  callbacks.program = program;
  callbacks.now_ms = now_ms;
  callbacks.busy = busy;
  callbacks.erase = erase;
  callbacks.event = event;
  if (rvd_init(&device, &config, &callbacks) != 0) {
    uart_puts(UART_LOG, "device library refused its settings\n");
    for (;;) board_wait_for_interrupt();
  }
#ifdef WRONG_CRC
  uart_puts(UART_LOG, "ready (wrong CRC build)\n");
#else
  uart_puts(UART_LOG, "ready\n");
#endif

  for (;;) {
    const rvd_status *s;
    uint8_t byte;
    uint32_t lost;

    rvd_poll(&device);
    while (rvd_ready(&device) && uart0_get(&byte)) {
      /* A 00 byte between updates is the host checking that the line is
       * through; the library drops it as it drops anything before a header. */
      if (byte == 0x00u && rvd_get_state(&device) == RVD_AWAIT_HEADER) uart_puts(UART_LOG, "ping\n");
      rvd_feed(&device, byte);
    }
    /* Lost bytes come behind those the ring kept. */
    if (rvd_ready(&device) && !uart0_pending() && (lost = uart0_take_lost()) != 0) rvd_lost(&device, lost);

    s = rvd_get_status(&device);
    if (s->reports != logged_reports || s->faults_total != logged_faults) {
      logged_reports = s->reports;
      logged_faults = s->faults_total;
      log_update(s);
    }

    board_irq_off();
    if (!(rvd_ready(&device) && uart0_pending())) board_wait_for_interrupt();
    board_irq_on();
  }
}
