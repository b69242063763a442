/*
 * Builds images with their CRC and points an update's fields at them without copying the bytes; it
 * also cancels and releases the update's port.
 */
#include "engine/update_fields.h"

#include "image/crc32.h"

namespace ravik {

SharedImagePtr MakeSharedImage(FirmwareImage&& image) {
  if (!image.loaded()) return nullptr;
  auto shared = std::make_shared<SharedImage>();
  shared->crc = image.crc();
  shared->bareName = image.bareName();
  shared->bytes = image.ReleaseData();
  return shared;
}

SharedImagePtr MakeSharedImage(std::vector<uint8_t> bytes, std::string bareName) {
  auto shared = std::make_shared<SharedImage>();
  // Must come before the move below, which takes the contents of `bytes`.
  shared->crc = ComputeCrc32(bytes.data(), static_cast<uint32_t>(bytes.size()));
  shared->bytes = std::move(bytes);
  shared->bareName = std::move(bareName);
  return shared;
}

void ApplyImage(UpdateFields& fields, const SharedImagePtr& image) {
  if (!image) {
    fields.FirmwareData.reset();
    // UpdateUnit::Start refuses to run while this is 0.
    fields.FirmwareSize = 0;
    fields.FirmwareCrc = 0;
    return;
  }
  fields.FirmwareCrc = image->crc;
  // Shares the image's ownership; points at its bytes.
  fields.FirmwareData = std::shared_ptr<const std::vector<uint8_t>>(image, &image->bytes);
  fields.FirmwareSize = static_cast<uint32_t>(image->bytes.size());
}

void ClosePort(UpdateFields& fields) {
  if (!fields.PortHandle) return;
  // A running worker holds its own reference, so the reset alone would not end its pending port
  // call.
  fields.PortHandle->Cancel();
  fields.PortHandle.reset();
}

}  // namespace ravik
