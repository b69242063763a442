#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/outcome.h"
#include "engine/outcome_record.h"
#include "image/firmware_image.h"
#include "serial/port.h"
#include "serial/serial_port.h"

namespace ravik {

// A whole image, read-only once made. Every update that writes it holds a
// reference, so one image serves any number of ports at once.
struct SharedImage {
  std::vector<uint8_t> bytes;
  uint32_t crc = 0;
  std::string bareName;
};
using SharedImagePtr = std::shared_ptr<const SharedImage>;

// Takes over a loaded image (null when it did not load).
SharedImagePtr MakeSharedImage(FirmwareImage&& image);
// An image made in memory (tests, benchmarks), with its CRC-32 computed.
SharedImagePtr MakeSharedImage(std::vector<uint8_t> bytes, std::string bareName = {});

// Everything that describes the current update. Its update unit owns it; the
// worker reaches it through a reference.
//
// Sharing rules: the worker reads FirmwareData and FirmwareSize when it starts
// and FirmwareCrc at its end; the owner changes none of them while an update
// runs. UpdateStatus is read by every thread and written only through Record.
struct UpdateFields {
  // Null until an image is loaded; shared, never changed in place.
  std::shared_ptr<const std::vector<uint8_t>> FirmwareData;
  uint32_t FirmwareSize = 0;  // 0: no usable image
  uint32_t FirmwareCrc = 0;

  // The open port, or empty when none is open. The worker keeps its own
  // reference while it runs, so the descriptor is closed exactly once, after
  // the last user is done with it.
  std::shared_ptr<serial::SerialPort> PortHandle;

  std::atomic<int32_t> UpdateStatus{StatusOk};
  // Writes UpdateStatus: the first cause of a running update, and what an
  // opening or a closing window leaves outside one.
  OutcomeRecord Record{UpdateStatus};
};

// Puts a shared image into the fields (data, size, CRC); they refer to it and
// copy nothing. Null leaves no image at all: size 0, no data, CRC 0.
void ApplyImage(UpdateFields& fields, const SharedImagePtr& image);

// Closes the port if one is open (once: PortHandle is emptied at once). Any
// read or write in progress on it is cancelled first.
void ClosePort(UpdateFields& fields);

}  // namespace ravik
