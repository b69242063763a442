#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ravik {

// The header carries the image length in 24 bits; anything longer cannot be
// announced to the device.
inline constexpr uint32_t kMaxImageLength = 0xFFFFFF;

enum class LoadError {
  None,
  CannotOpen,           // missing, permission denied, bad path
  HeldByOtherProgram,   // another program holds it (a lock on POSIX, an open handle on Windows)
  NotRegularFile,       // directory, device, FIFO, socket
  TooLarge,             // 4 GiB or more: the length does not fit 32 bits
  OutOfMemory,
  ShortRead,            // read failed or delivered fewer bytes than the length
  TooLongForProtocol,   // more than kMaxImageLength bytes
  ChangedWhileRead,     // its length or modification time moved while it was read
};

// Whom the file is left open to while it is read. Nobody's writes ever get
// in; other readers may share it when asked, so that several updates can
// start from one file at once.
enum class ImageSharing {
  None,     // closed to every other program
  Readers,  // open to other readers only
};

struct LoadResult {
  LoadError error = LoadError::None;
  int sysError = 0;           // the system's number for it (errno, or a Windows error code); 0 for none
  std::string systemMessage;  // the system's text for the failing call, if any
  bool ok() const { return error == LoadError::None; }
};

// The part after the last path separator ('/'; on Windows also '\\' and ':'),
// or the whole name when it has none.
std::string BareName(const std::string& path);

// One loaded firmware file: the bytes as they were on disk, their CRC-32 and
// the file's bare name. Holds either a whole image or nothing at all.
class FirmwareImage {
 public:
  // Reads the whole file in one request while holding it open read-only and
  // locked against other programs (against writers only, with
  // ImageSharing::Readers). On any failure the image is left empty (size 0,
  // no data) and the reason is returned.
  LoadResult Load(const std::string& path, ImageSharing sharing = ImageSharing::None);
  void Clear();

  const std::vector<uint8_t>& data() const { return data_; }
  uint32_t size() const { return static_cast<uint32_t>(data_.size()); }
  uint32_t crc() const { return crc_; }
  const std::string& bareName() const { return bareName_; }
  bool loaded() const { return loaded_; }

  // Hands the bytes over (to the fields an update reads) and leaves the image
  // empty.
  std::vector<uint8_t> ReleaseData();

 private:
  std::vector<uint8_t> data_;
  uint32_t crc_ = 0;
  std::string bareName_;
  bool loaded_ = false;
};

}  // namespace ravik
