#include "image/image_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace ravik {

const char* const kPathSeparators = "/";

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
  r.sysError = err;
  if (err != 0) r.systemMessage = std::strerror(err);
  return r;
}

}  // namespace

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data, ImageSharing sharing) {
  return ReadImageFile(path, data, ImageReadStep{}, sharing);
}

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data, const ImageReadStep& afterRead,
                         ImageSharing sharing) {
  data.clear();

  // O_NONBLOCK keeps a FIFO from stalling the open; it is refused below anyway.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return Fail(LoadError::CannotOpen, errno);
  FileCloser closer(fd);

  struct stat before {};
  if (::fstat(fd, &before) != 0) return Fail(LoadError::CannotOpen, errno);
  if (!S_ISREG(before.st_mode)) return Fail(LoadError::NotRegularFile);

  // Closed to other programs while it is read: a lock that fails at once when
  // someone else already holds one that excludes it. Readers that share take
  // a shared lock, which keeps out only those who lock to write.
  const int lock = sharing == ImageSharing::Readers ? LOCK_SH : LOCK_EX;
  if (::flock(fd, lock | LOCK_NB) != 0) {
    const int err = errno;
    return Fail(err == EWOULDBLOCK ? LoadError::HeldByOtherProgram : LoadError::CannotOpen, err);
  }

  if (const LoadError e = CheckImageLength(static_cast<uint64_t>(before.st_size)); e != LoadError::None) {
    return Fail(e);
  }
  const auto length = static_cast<size_t>(before.st_size);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(length);
  } catch (const std::bad_alloc&) {
    return Fail(LoadError::OutOfMemory);
  }

  // To the end of the file, whatever its length said: a writer that is not
  // done shows as bytes beyond it or a read that ends short.
  size_t got = 0;
  for (;;) {
    uint8_t beyond = 0;
    uint8_t* at = got < length ? buffer.data() + got : &beyond;
    const size_t ask = got < length ? length - got : 1;
    const ssize_t n = ::read(fd, at, ask);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(LoadError::ShortRead, errno);
    }
    if (afterRead) afterRead(got + static_cast<size_t>(n));
    if (n == 0) break;
    got += static_cast<size_t>(n);
    if (got > length) return Fail(LoadError::ChangedWhileRead);
  }
  struct stat after {};
  if (::fstat(fd, &after) != 0) return Fail(LoadError::ShortRead, errno);
  if (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
      after.st_mtim.tv_nsec != before.st_mtim.tv_nsec) {
    return Fail(LoadError::ChangedWhileRead);
  }
  if (got != length) return Fail(LoadError::ShortRead);
  data = std::move(buffer);
  return {};
}

}  // namespace ravik
