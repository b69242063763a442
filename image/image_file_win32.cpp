#include "image/image_file.h"

#include <new>

#include "platform/win32_text.h"

namespace ravik {

// A name ends after the last backslash or colon; Windows takes '/' as a
// separator too.
const char* const kPathSeparators = "\\/:";

namespace {

class HandleCloser {
 public:
  explicit HandleCloser(HANDLE h) : h_(h) {}
  ~HandleCloser() { ::CloseHandle(h_); }
  HandleCloser(const HandleCloser&) = delete;
  HandleCloser& operator=(const HandleCloser&) = delete;

 private:
  HANDLE h_;
};

LoadResult Fail(LoadError error, DWORD code = 0) {
  LoadResult r;
  r.error = error;
  r.sysError = static_cast<int>(code);
  if (code != 0) r.systemMessage = win32::SystemMessage(code);
  return r;
}

}  // namespace

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data, ImageSharing sharing) {
  return ReadImageFile(path, data, ImageReadStep{}, sharing);
}

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data, const ImageReadStep& afterRead,
                         ImageSharing sharing) {
  data.clear();
  const std::wstring wide = win32::Utf8ToWide(path);
  if (wide.empty()) return Fail(LoadError::CannotOpen, ERROR_INVALID_NAME);

  // Share mode 0: closed to every other opener until the handle is closed; a
  // file that someone holds open already is refused with a sharing violation.
  // No sharing, or reading only: a program that has it open to write keeps
  // us out, and while we hold it nobody can open it to write.
  const DWORD share = sharing == ImageSharing::Readers ? FILE_SHARE_READ : 0;
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD err = ::GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) {
      return Fail(LoadError::HeldByOtherProgram, err);
    }
    // A folder cannot be opened this way at all; say what it is.
    const DWORD attributes = ::GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      return Fail(LoadError::NotRegularFile);
    }
    return Fail(LoadError::CannotOpen, err);
  }
  HandleCloser closer(file);

  // Devices (NUL, CON, COM ports) and pipes open too, but are no image.
  if (::GetFileType(file) != FILE_TYPE_DISK) return Fail(LoadError::NotRegularFile);

  BY_HANDLE_FILE_INFORMATION before{};
  if (!::GetFileInformationByHandle(file, &before)) return Fail(LoadError::CannotOpen, ::GetLastError());
  const uint64_t size = (static_cast<uint64_t>(before.nFileSizeHigh) << 32) | before.nFileSizeLow;
  if (const LoadError e = CheckImageLength(size); e != LoadError::None) return Fail(e);

  const auto length = static_cast<DWORD>(size);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(length);
  } catch (const std::bad_alloc&) {
    return Fail(LoadError::OutOfMemory);
  }

  // To the end of the file, whatever its length said: a writer that is not
  // done (one that had it mapped, say) shows as bytes beyond it or a read
  // that ends short.
  DWORD got = 0;
  for (;;) {
    uint8_t beyond = 0;
    uint8_t* at = got < length ? buffer.data() + got : &beyond;
    const DWORD ask = got < length ? length - got : 1;
    DWORD n = 0;
    if (!::ReadFile(file, at, ask, &n, nullptr)) return Fail(LoadError::ShortRead, ::GetLastError());
    if (afterRead) afterRead(static_cast<uint64_t>(got) + n);
    if (n == 0) break;
    got += n;
    if (got > length) return Fail(LoadError::ChangedWhileRead);
  }
  BY_HANDLE_FILE_INFORMATION after{};
  if (!::GetFileInformationByHandle(file, &after)) return Fail(LoadError::ShortRead, ::GetLastError());
  if (after.nFileSizeHigh != before.nFileSizeHigh || after.nFileSizeLow != before.nFileSizeLow ||
      after.ftLastWriteTime.dwLowDateTime != before.ftLastWriteTime.dwLowDateTime ||
      after.ftLastWriteTime.dwHighDateTime != before.ftLastWriteTime.dwHighDateTime) {
    return Fail(LoadError::ChangedWhileRead);
  }
  if (got != length) return Fail(LoadError::ShortRead);
  data = std::move(buffer);
  return {};
}

}  // namespace ravik
