/* The device side of the Ravik Update protocol; see ravik_device.h. */
#include "ravik_device.h"

#define MAGIC_SIZE 3u

static const uint8_t kMagic[MAGIC_SIZE] = {0x55u, 0xAAu, 0x55u};

/* Half-byte table for the reflected polynomial 0xEDB88320: 64 bytes of
 * constants instead of 1 KiB, two lookups a byte. */
static const uint32_t kCrcNibble[16] = {
    0x00000000u, 0x1DB71064u, 0x3B6E20C8u, 0x26D930ACu, 0x76DC4190u, 0x6B6B51F4u,
    0x4DB26158u, 0x5005713Cu, 0xEDB88320u, 0xF00F9344u, 0xD6D6A3E8u, 0xCB61B38Cu,
    0x9B64C2B0u, 0x86D3D2D4u, 0xA00AE278u, 0xBDBDF21Cu};

static uint32_t CrcByte(uint32_t reg, uint8_t byte) {
  reg ^= byte;
  reg = (reg >> 4) ^ kCrcNibble[reg & 0x0Fu];
  reg = (reg >> 4) ^ kCrcNibble[reg & 0x0Fu];
  return reg;
}

uint32_t rvd_crc32(uint32_t crc, const uint8_t *data, uint32_t length) {
  uint32_t reg = crc ^ 0xFFFFFFFFu;
  uint32_t i;
  for (i = 0; i < length; ++i) reg = CrcByte(reg, data[i]);
  return reg ^ 0xFFFFFFFFu;
}

static uint32_t Now(rvd_device *d) { return d->cb.now_ms(d->cb.context); }

static void Send(rvd_device *d, uint8_t byte) { d->cb.send(d->cb.context, byte); }

static void Tell(rvd_device *d, rvd_event event, uint32_t value) {
  if (d->cb.event != 0) d->cb.event(d->cb.context, event, value);
}

static void Fault(rvd_device *d, rvd_fault fault) {
  d->status.faults |= (uint32_t)fault;
  d->status.faults_total |= (uint32_t)fault;
  Tell(d, RVD_EVENT_FAULT, (uint32_t)fault);
}

static int StillWorking(rvd_device *d) {
  return d->working && d->cb.busy != 0 && d->cb.busy(d->cb.context) != 0;
}

/* From here on nothing more is stored, and the report gives what was stored
 * before: the tool then sees a length that is short and fails the update. */
static void FreezeStore(rvd_device *d, uint32_t stored_length, uint32_t stored_crc) {
  d->store_failed = 1;
  d->frozen_length = stored_length;
  d->frozen_crc = stored_crc;
  Fault(d, RVD_FAULT_PROGRAM);
}

static void ProgramPage(rvd_device *d) {
  if (d->store_failed || d->page_fill == 0) return;
  d->working = 1;
  if (d->cb.program(d->cb.context, d->page_offset, d->config.page, d->page_fill) != 0) {
    d->working = 0;
    FreezeStore(d, d->page_offset, d->crc_stored ^ 0xFFFFFFFFu);
  }
}

/* The page is stored (or storing has failed): the buffer is free again. */
static void PageDone(rvd_device *d) {
  d->page_offset += d->page_fill;
  d->page_fill = 0;
  d->crc_stored = d->crc;
}

static void StartSession(rvd_device *d, uint32_t length);
static void Dispatch(rvd_device *d, uint8_t byte);
static void Advance(rvd_device *d);

static void FinishSession(rvd_device *d) {
  d->state = RVD_AWAIT_HEADER;
  d->header_fill = 0;
  d->held = 0;
  d->has_deferred = 0;
}

static void FinishImage(rvd_device *d) {
  d->state = RVD_LAST_PAGE;
  ProgramPage(d);
  Advance(d);
}

static void TakeImageByte(rvd_device *d, uint8_t byte) {
  d->config.page[d->page_fill++] = byte;
  d->crc = CrcByte(d->crc, byte);
  ++d->status.kept;
  ++d->taken;
  if (d->taken >= d->status.length) {
    FinishImage(d);
  } else if (d->page_fill == d->config.page_size) {
    Tell(d, RVD_EVENT_PAUSE, d->page_offset + d->page_fill);
    Send(d, (uint8_t)RVD_XOFF);
    ++d->status.pauses;
    d->state = RVD_PAGE;
    ProgramPage(d);
    Advance(d);
  }
}

/* Held bytes of what looked like a repeated header are image after all. */
static void ReleaseHeld(rvd_device *d) {
  const uint8_t held = d->held;
  uint8_t i;
  d->held = 0;
  for (i = 0; i < held && d->state == RVD_IMAGE; ++i) TakeImageByte(d, d->header[i]);
}

static void OnImageByte(rvd_device *d, uint8_t byte) {
  /* The tool repeats its header until it reads the answer; a copy can be on
   * the line behind the answer. It comes before any image byte. */
  if (d->taken == 0) {
    if (byte == d->header[d->held]) {
      if (++d->held == RVD_HEADER_SIZE) {
        d->held = 0;
        ++d->status.repeated_headers;
        Tell(d, RVD_EVENT_REPEATED_HEADER, d->status.repeated_headers);
      }
      return;
    }
    if (d->held > 0) {
      ReleaseHeld(d);
      if (!rvd_ready(d)) {
        d->deferred = byte;
        d->has_deferred = 1;
        return;
      }
      if (d->state != RVD_IMAGE) {
        Dispatch(d, byte);
        return;
      }
    }
  }
  TakeImageByte(d, byte);
}

static void OnHeaderByte(rvd_device *d, uint8_t byte) {
  if (d->header_fill < MAGIC_SIZE) {
    if (byte == kMagic[d->header_fill]) {
      d->header[d->header_fill++] = byte;
    } else {
      /* Late answers to the last update's end signal are still its answers. */
      if (byte == RVD_XON && d->header_fill == 0 && d->status.sessions > 0) ++d->status.tool_xons;
      d->header_fill = byte == kMagic[0] ? 1u : 0u;
    }
    return;
  }
  d->header[d->header_fill++] = byte;
  if (d->header_fill < RVD_HEADER_SIZE) return;
  d->header_fill = 0;
  StartSession(d, ((uint32_t)d->header[3] << 16) | ((uint32_t)d->header[4] << 8) | d->header[5]);
}

static void SendReport(rvd_device *d) {
  uint32_t length = d->status.kept & RVD_MAX_LENGTH;
  uint32_t crc = d->crc ^ 0xFFFFFFFFu;
  if (d->store_failed) {
    length = d->frozen_length & RVD_MAX_LENGTH;
    crc = d->frozen_crc;
  }
  Tell(d, RVD_EVENT_REPORT, length);
  Send(d, (uint8_t)(length >> 16));
  Send(d, (uint8_t)(length >> 8));
  Send(d, (uint8_t)length);
  Send(d, (uint8_t)(crc >> 24));
  Send(d, (uint8_t)(crc >> 16));
  Send(d, (uint8_t)(crc >> 8));
  Send(d, (uint8_t)crc);
  ++d->status.reports;
  FinishSession(d);
}

static void OnEndByte(rvd_device *d, uint8_t byte) {
  if (byte == RVD_XON) {
    d->header_fill = 0;
    if (++d->status.tool_xons >= RVD_ANSWERS_BEFORE_REPORT) SendReport(d);
    return;
  }
  /* The tool sends nothing but XONs here; a header means it gave up on this
   * update and began another. */
  if (byte == kMagic[d->header_fill]) {
    d->header[d->header_fill++] = byte;
    if (d->header_fill == MAGIC_SIZE) {
      Fault(d, RVD_FAULT_ABANDONED);
      d->state = RVD_AWAIT_HEADER;
      d->held = 0;
    }
  } else {
    d->header_fill = byte == kMagic[0] ? 1u : 0u;
  }
}

static void Dispatch(rvd_device *d, uint8_t byte) {
  switch ((rvd_state)d->state) {
    case RVD_AWAIT_HEADER:
      OnHeaderByte(d, byte);
      break;
    case RVD_IMAGE:
      OnImageByte(d, byte);
      break;
    case RVD_END_HANDSHAKE:
      OnEndByte(d, byte);
      break;
    case RVD_ERASING:
    case RVD_PAGE:
    case RVD_LAST_PAGE:
      /* Not ready: the caller broke the contract and the byte is lost. */
      Fault(d, RVD_FAULT_NOT_READY);
      break;
  }
}

static void StartSession(rvd_device *d, uint32_t length) {
  uint32_t sessions = d->status.sessions;
  uint32_t reports = d->status.reports;
  uint32_t faults_total = d->status.faults_total;
  if (length > d->config.capacity) {
    /* No answer: the tool times out rather than sending what cannot fit. */
    d->status.faults = 0;
    Fault(d, RVD_FAULT_TOO_LARGE);
    return;
  }
  d->status.sessions = sessions + 1;
  d->status.reports = reports;
  d->status.faults_total = faults_total;
  d->status.length = length;
  d->status.kept = 0;
  d->status.lost = 0;
  d->status.pauses = 0;
  d->status.repeated_headers = 0;
  d->status.tool_xons = 0;
  d->status.faults = 0;
  d->taken = 0;
  d->page_fill = 0;
  d->page_offset = 0;
  d->crc = 0xFFFFFFFFu;
  d->crc_stored = d->crc;
  d->store_failed = 0;
  d->held = 0;
  d->has_deferred = 0;
  d->quiet_since = Now(d);

  Tell(d, RVD_EVENT_SESSION, length);
  Send(d, (uint8_t)RVD_XOFF);
  Send(d, (uint8_t)RVD_XON);
  if (length == 0) {
    FinishImage(d);
    return;
  }
  d->state = RVD_IMAGE;
  if (d->cb.erase != 0) {
    Tell(d, RVD_EVENT_PAUSE, 0);
    Send(d, (uint8_t)RVD_XOFF);
    ++d->status.pauses;
    d->state = RVD_ERASING;
    d->working = 1;
    if (d->cb.erase(d->cb.context, length) != 0) {
      d->working = 0;
      FreezeStore(d, 0, 0);
    }
    Advance(d);
  }
}

/* Moves on once the work in hand is done. */
static void Advance(rvd_device *d) {
  if (StillWorking(d)) return;
  d->working = 0;
  switch ((rvd_state)d->state) {
    case RVD_ERASING:
    case RVD_PAGE:
      PageDone(d);
      if (d->taken >= d->status.length) {
        FinishImage(d); /* bytes lost in the pause made up the rest */
        return;
      }
      d->state = RVD_IMAGE;
      d->quiet_since = Now(d);
      Tell(d, RVD_EVENT_RESUME, d->page_offset);
      Send(d, (uint8_t)RVD_XON);
      break;
    case RVD_LAST_PAGE: {
      uint32_t i;
      PageDone(d);
      d->state = RVD_END_HANDSHAKE;
      d->header_fill = 0;
      d->quiet_since = Now(d);
      Tell(d, RVD_EVENT_END_XONS, d->taken);
      for (i = 0; i < RVD_END_XONS; ++i) Send(d, (uint8_t)RVD_XON);
      break;
    }
    case RVD_AWAIT_HEADER:
    case RVD_IMAGE:
    case RVD_END_HANDSHAKE:
      break;
  }
  if (d->has_deferred && rvd_ready(d)) {
    d->has_deferred = 0;
    Dispatch(d, d->deferred);
  }
}

int rvd_init(rvd_device *device, const rvd_config *config, const rvd_callbacks *callbacks) {
  rvd_device zero = {0};
  if (device == 0 || config == 0 || callbacks == 0) return -1;
  if (config->page == 0 || config->page_size == 0 || config->capacity > RVD_MAX_LENGTH) return -1;
  if (callbacks->send == 0 || callbacks->program == 0 || callbacks->now_ms == 0) return -1;
  *device = zero;
  device->config = *config;
  device->cb = *callbacks;
  device->state = RVD_AWAIT_HEADER;
  device->crc = 0xFFFFFFFFu;
  return 0;
}

int rvd_ready(const rvd_device *device) {
  if (device->working || device->has_deferred) return 0;
  return device->state == RVD_AWAIT_HEADER || device->state == RVD_IMAGE ||
         device->state == RVD_END_HANDSHAKE;
}

void rvd_feed(rvd_device *device, uint8_t byte) {
  if (!rvd_ready(device)) {
    Fault(device, RVD_FAULT_NOT_READY);
    return;
  }
  device->quiet_since = Now(device);
  Dispatch(device, byte);
}

void rvd_lost(rvd_device *device, uint32_t count) {
  if (count == 0) return;
  Fault(device, RVD_FAULT_OVERRUN);
  if (device->state != RVD_IMAGE && device->state != RVD_PAGE && device->state != RVD_ERASING) return;
  /* A lost byte may have been one of a repeated header; nobody can tell. The
   * held bytes are taken as image so the count stays in order. */
  if (device->held > 0 && device->state == RVD_IMAGE) ReleaseHeld(device);
  device->status.lost += count;
  device->taken += count;
  if (device->taken >= device->status.length && device->state == RVD_IMAGE) FinishImage(device);
  /* In a pause, the end is seen when the pause ends (Advance below). */
}

void rvd_poll(rvd_device *device) {
  const uint32_t now = Now(device);
  if (device->working) {
    Advance(device);
    return;
  }
  if (device->state == RVD_IMAGE && device->taken >= device->status.length) {
    FinishImage(device); /* bytes lost during a pause completed the image */
    return;
  }
  if (device->state == RVD_IMAGE && device->held > 0 &&
      (uint32_t)(now - device->quiet_since) >= RVD_HELD_HEADER_MS) {
    ReleaseHeld(device);
    return;
  }
  if (device->config.idle_limit_ms != 0 &&
      (device->state == RVD_IMAGE || device->state == RVD_END_HANDSHAKE) &&
      (uint32_t)(now - device->quiet_since) >= device->config.idle_limit_ms) {
    Fault(device, RVD_FAULT_TOOL_SILENT);
    FinishSession(device);
  }
}

void rvd_abort(rvd_device *device) {
  if (device->state != RVD_AWAIT_HEADER) FinishSession(device);
  device->header_fill = 0;
}

rvd_state rvd_get_state(const rvd_device *device) { return (rvd_state)device->state; }

const rvd_status *rvd_get_status(const rvd_device *device) { return &device->status; }
