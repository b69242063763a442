#include "image/firmware_image.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "image/crc32.h"

namespace ravik {

namespace {

class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() {
    if (fd_ >= 0) ::close(fd_);  // also drops the flock
  }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

LoadResult Fail(LoadError error, int err = 0) {
  LoadResult r;
  r.error = error;
  if (err != 0) r.systemMessage = std::strerror(err);
  return r;
}

}  // namespace

const char* LoadErrorText(LoadError error) {
  switch (error) {
    case LoadError::None: return "loaded";
    case LoadError::CannotOpen: return "the file cannot be opened";
    case LoadError::HeldByOtherProgram: return "the file is held by another program";
    case LoadError::NotRegularFile: return "not a regular file";
    case LoadError::TooLarge: return "the file is 4 GiB or larger";
    case LoadError::OutOfMemory: return "not enough memory for the file";
    case LoadError::ShortRead: return "the file could not be read whole";
    case LoadError::TooLongForProtocol:
      return "the file is longer than 16,777,215 bytes, the most a device can be told";
  }
  return "unknown error";
}

std::string BareName(const std::string& path) {
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

void FirmwareImage::Clear() {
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

LoadResult FirmwareImage::Load(const std::string& path) {
  Clear();

  // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(LoadError::CannotOpen, errno);
  FileCloser closer(fd);

  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(LoadError::CannotOpen, errno);
  if (!S_ISREG(st.st_mode)) return Fail(LoadError::NotRegularFile);

  // Closed to other programs while it is read: an exclusive lock that fails at
  // once when someone else already holds one.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    return Fail(err == EWOULDBLOCK ? LoadError::HeldByOtherProgram : LoadError::CannotOpen, err);
  }

  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return Fail(LoadError::CannotOpen, errno);
  if (static_cast<uint64_t>(end) > 0xFFFFFFFFull) return Fail(LoadError::TooLarge);
  if (static_cast<uint64_t>(end) > kMaxImageLength) return Fail(LoadError::TooLongForProtocol);
  if (::lseek(fd, 0, SEEK_SET) != 0) return Fail(LoadError::CannotOpen, errno);

  const auto length = static_cast<size_t>(end);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(length);
  } catch (const std::bad_alloc&) {
    return Fail(LoadError::OutOfMemory);
  }

  if (length > 0) {
    const ssize_t got = ::read(fd, buffer.data(), length);
    if (got < 0) return Fail(LoadError::ShortRead, errno);
    if (static_cast<size_t>(got) != length) return Fail(LoadError::ShortRead);
  }

  data_ = std::move(buffer);
  bareName_ = BareName(path);
  crc_ = ComputeCrc32(data_.data(), static_cast<uint32_t>(data_.size()));
  loaded_ = true;
  return {};
}

}  // namespace ravik
