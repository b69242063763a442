/*
 * The device side of the Ravik Update protocol, for a bootloader.
 *
 * Portable C99: no allocation, no operating system, no library calls. One
 * rvd_device holds everything about one serial line; it is a state machine
 * fed one received byte at a time. docs/protocol.md tells the protocol and
 * how to build a device on this file.
 *
 * THE CONTRACT
 *
 * Context. Every rvd_* function of one device is called from one context at
 * a time: the main loop, or one interrupt handler that nothing else
 * pre-empts while it runs these. The library calls the callbacks only from
 * inside rvd_feed, rvd_lost, rvd_poll and rvd_abort, in the caller's context,
 * never from anywhere else. No callback may call back into the library.
 *
 * Receiving. Feed each byte from the line with rvd_feed, in order, but only
 * while rvd_ready() says so. While the device writes a page (and while it
 * erases, and while it writes the last page before the end signal) it is not
 * ready: bytes that arrive then wait in the caller's receive buffer (the ring
 * that the UART interrupt fills). Right after each XOFF the tool may still
 * send up to two chunks, 128 bytes: RVD_RX_BUFFER_MIN (256) bytes are enough
 * on a plain UART; behind a USB serial adapter, which holds more on its way,
 * give it twice that. A byte that did not fit (the UART's overrun flag, a
 * full ring) is reported with rvd_lost, in its place in the stream as near
 * as the caller knows: the library counts it towards the announced length,
 * stores nothing for it and reports only what it kept, so the tool sees the
 * loss and fails the update.
 *
 * Sending. send() puts one byte on the line. It may wait for room in the
 * UART; it must not drop the byte. One library call sends at most
 * RVD_TX_BURST_MAX (57) bytes in a row: the 50 end XONs, or 2 answer bytes
 * and 2 pause bytes, or the 7-byte report; a transmit buffer of that size
 * never makes send() wait.
 *
 * Programming. program() stores one page: `length` bytes (1 to page_size)
 * for image offset `offset`; the last page may be short. It returns 0 when
 * the work is done or started, anything else when it failed. Without a
 * busy() callback it must finish before it returns. With busy(), it may
 * start the work and return at once (background programming, DMA); busy()
 * then answers nonzero until the work is done, and rvd_poll() must be called
 * until it is (from the main loop, or on a timer). The page buffer is not
 * touched by the library, and must not be by the caller, until then.
 * erase(), if given, is called once per update, right behind the answer to
 * the header, with the announced length; the device pauses the tool for it,
 * and busy() covers it as for a page. A device that takes images of two
 * chunks (128 bytes) or less must pause right there, or the tool may send
 * its whole image before it reads a pause and fail the update with "no
 * pause": give an erase() callback, even one that does nothing.
 *
 * Time. now_ms() returns a millisecond clock; it may wrap. It needs no
 * precision beyond a few milliseconds.
 *
 * Faults. The library keeps going where the protocol lets it and tells the
 * tool the truth in its report; every fault is set in status.faults and, if
 * given, passed to event() as RVD_EVENT_FAULT.
 *
 * The pauses a device may take: the tool waits up to 5 s for the answer to
 * its header and up to 2 s for an XON once the device has answered (for a
 * page, the last page and the report). Faster is better: every pause adds to
 * the update's time.
 */
#ifndef RAVIK_DEVICE_H
#define RAVIK_DEVICE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RVD_XON 0x11u
#define RVD_XOFF 0x13u
#define RVD_HEADER_SIZE 6u
#define RVD_REPORT_SIZE 7u
#define RVD_END_XONS 50u
/* The tool answers the device's end XONs from its tenth count to its fiftieth;
 * after 41 answers it has counted all fifty and reads what follows as the
 * report. */
#define RVD_ANSWERS_BEFORE_REPORT 41u
#define RVD_MAX_LENGTH 0xFFFFFFu /* the header's length has 24 bits */
#define RVD_RX_BUFFER_MIN 256u
#define RVD_TX_BURST_MAX 57u
/* A possible repeat of the header at the start of the image is held back
 * until it proves to be one or the tool has been quiet this long. */
#define RVD_HELD_HEADER_MS 20u

typedef enum rvd_state {
  RVD_AWAIT_HEADER, /* between updates; looking for 55 AA 55 */
  RVD_ERASING,      /* answered; erase() under way, the tool paused */
  RVD_IMAGE,        /* taking image bytes */
  RVD_PAGE,         /* a full page is being programmed, the tool paused */
  RVD_LAST_PAGE,    /* all bytes in; the last page is being programmed */
  RVD_END_HANDSHAKE /* 50 XONs sent; counting the tool's answers */
} rvd_state;

/* Bits of rvd_status.faults. */
typedef enum rvd_fault {
  RVD_FAULT_TOO_LARGE = 1u << 0,  /* a header announced more than capacity; not answered */
  RVD_FAULT_OVERRUN = 1u << 1,    /* image bytes were lost (rvd_lost) */
  RVD_FAULT_PROGRAM = 1u << 2,    /* program() or erase() failed; nothing more is stored */
  RVD_FAULT_TOOL_SILENT = 1u << 3,/* the tool fell silent for idle_limit_ms; session dropped */
  RVD_FAULT_ABANDONED = 1u << 4,  /* a new header came in the end handshake; session dropped */
  RVD_FAULT_NOT_READY = 1u << 5   /* rvd_feed while not ready: the byte was lost */
} rvd_fault;

/* Told to event() just before the bytes they name are sent, so a caller can
 * label what goes out. */
typedef enum rvd_event {
  RVD_EVENT_SESSION,          /* value: the announced length; the answer (XOFF XON) follows */
  RVD_EVENT_REPEATED_HEADER,  /* value: copies dropped so far in this session */
  RVD_EVENT_PAUSE,            /* value: image offset; an XOFF follows */
  RVD_EVENT_RESUME,           /* value: image offset; an XON follows */
  RVD_EVENT_END_XONS,         /* value: image bytes counted (kept + lost); 50 XONs follow */
  RVD_EVENT_REPORT,           /* value: the length reported; 7 bytes follow */
  RVD_EVENT_FAULT             /* value: an rvd_fault bit */
} rvd_event;

typedef struct rvd_callbacks {
  void *context; /* passed to every callback */
  void (*send)(void *context, uint8_t byte);                                              /* required */
  int (*program)(void *context, uint32_t offset, const uint8_t *data, uint32_t length);   /* required */
  uint32_t (*now_ms)(void *context);                                                      /* required */
  int (*busy)(void *context);                        /* optional: background programming */
  int (*erase)(void *context, uint32_t length);      /* optional: pause behind the answer */
  void (*event)(void *context, rvd_event event, uint32_t value); /* optional: tracing */
} rvd_callbacks;

typedef struct rvd_config {
  uint8_t *page;          /* page_size bytes, the library's until the device is dropped */
  uint32_t page_size;     /* image bytes between two pauses, at least 1 */
  uint32_t capacity;      /* the largest image accepted, at most RVD_MAX_LENGTH */
  uint32_t idle_limit_ms; /* drop a session whose tool stays silent this long; 0: never */
} rvd_config;

/* What happened in the current (or last) update; counters start at 0 with
 * each accepted header, except `sessions`, `reports` and `faults_total`. */
typedef struct rvd_status {
  uint32_t sessions;         /* headers accepted */
  uint32_t reports;          /* reports sent */
  uint32_t faults_total;     /* every fault bit ever set */
  uint32_t length;           /* announced length */
  uint32_t kept;             /* image bytes kept (programmed or in the page buffer) */
  uint32_t lost;             /* image bytes reported lost */
  uint32_t pauses;           /* XOFFs sent in the stream (the erase pause included) */
  uint32_t repeated_headers; /* copies of the header dropped before the image */
  uint32_t tool_xons;        /* XONs read after the end XONs, late ones included */
  uint32_t faults;           /* rvd_fault bits of this update */
} rvd_status;

/* Everything below is the library's; read it through the functions. */
typedef struct rvd_device {
  rvd_config config;
  rvd_callbacks cb;
  rvd_status status;
  uint8_t state;
  uint8_t header[RVD_HEADER_SIZE];
  uint8_t header_fill;   /* header bytes matched (await header, or a new one in the handshake) */
  uint8_t held;          /* bytes of a possible repeated header held back */
  uint8_t working;       /* program() or erase() under way */
  uint8_t store_failed;  /* program() or erase() failed: the report stays frozen */
  uint8_t deferred;      /* a byte taken while held bytes made the device busy */
  uint8_t has_deferred;
  uint32_t taken;        /* image bytes counted towards the length: kept + lost */
  uint32_t page_fill;
  uint32_t page_offset;  /* image offset of page[0] */
  uint32_t crc;          /* running CRC register over the kept bytes */
  uint32_t crc_stored;   /* the same, up to the start of the page buffer */
  uint32_t frozen_length;
  uint32_t frozen_crc;
  uint32_t quiet_since;  /* when the tool was last heard from, or last asked to go on */
} rvd_device;

/* Sets the device up. 0 on success; -1 when a required callback is missing,
 * page is NULL, page_size is 0 or capacity is above RVD_MAX_LENGTH. */
int rvd_init(rvd_device *device, const rvd_config *config, const rvd_callbacks *callbacks);

/* Nonzero when rvd_feed may take a byte. */
int rvd_ready(const rvd_device *device);

/* One byte received from the tool. Call only while rvd_ready(). */
void rvd_feed(rvd_device *device, uint8_t byte);

/* `count` bytes from the tool did not fit the receive buffer. */
void rvd_lost(rvd_device *device, uint32_t count);

/* Lets time pass: finishes background work, lets held bytes go, drops a
 * session whose tool fell silent. Call it after the device's work is done
 * (busy() went to 0) and at least every few milliseconds otherwise. */
void rvd_poll(rvd_device *device);

/* The line is gone (the tool closed the port): drops a session in progress.
 * Background work still under way is left to finish; rvd_ready() stays 0
 * until rvd_poll has seen it end. */
void rvd_abort(rvd_device *device);

rvd_state rvd_get_state(const rvd_device *device);
const rvd_status *rvd_get_status(const rvd_device *device);

/* The CRC-32 of zlib and Ethernet (reflected 0xEDB88320, start and final
 * XOR 0xFFFFFFFF), continued: pass 0 to begin. */
uint32_t rvd_crc32(uint32_t crc, const uint8_t *data, uint32_t length);

#ifdef __cplusplus
}
#endif

#endif /* RAVIK_DEVICE_H */
