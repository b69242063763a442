/*
 * Loads a firmware file through the platform's ReadImageFile, which applies CheckImageLength
 * before reading, and keeps the bytes with their CRC and bare name.
 */
#include "image/firmware_image.h"

#include "image/crc32.h"
#include "image/image_file.h"

namespace ravik {

std::string BareName(const std::string& path) {
  const auto slash = path.find_last_of(kPathSeparators);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FirmwareImage::Clear() {
  // Swapping with a temporary frees the memory; clear() would keep the capacity.
  std::vector<uint8_t>().swap(data_);
  crc_ = 0;
  bareName_.clear();
  loaded_ = false;
}

std::vector<uint8_t> FirmwareImage::ReleaseData() {
  std::vector<uint8_t> out = std::move(data_);
  Clear();
  return out;
}

LoadError CheckImageLength(uint64_t length) {
  // Tested first, because such a length also exceeds kMaxImageLength.
  if (length > 0xFFFFFFFFull) return LoadError::TooLarge;
  if (length > kMaxImageLength) return LoadError::TooLongForProtocol;
  return LoadError::None;
}

LoadResult FirmwareImage::Load(const std::string& path, ImageSharing sharing) {
  Clear();
  std::vector<uint8_t> buffer;
  const LoadResult r = ReadImageFile(path, buffer, sharing);
  if (!r.ok()) return r;

  data_ = std::move(buffer);
  bareName_ = BareName(path);
  // The cast loses nothing: the length was capped at 0xFFFFFF before the read.
  crc_ = ComputeCrc32(data_.data(), static_cast<uint32_t>(data_.size()));
  loaded_ = true;
  return {};
}

}  // namespace ravik
