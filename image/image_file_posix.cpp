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

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data) {
  data.clear();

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
  if (const LoadError e = CheckImageLength(static_cast<uint64_t>(end)); e != LoadError::None) {
    return Fail(e);
  }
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
  data = std::move(buffer);
  return {};
}

}  // namespace ravik
