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

LoadResult ReadImageFile(const std::string& path, std::vector<uint8_t>& data) {
  data.clear();
  const std::wstring wide = win32::Utf8ToWide(path);
  if (wide.empty()) return Fail(LoadError::CannotOpen, ERROR_INVALID_NAME);

  // Share mode 0: closed to every other opener until the handle is closed; a
  // file that someone holds open already is refused with a sharing violation.
  HANDLE file = ::CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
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

  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file, &size)) return Fail(LoadError::CannotOpen, ::GetLastError());
  if (const LoadError e = CheckImageLength(static_cast<uint64_t>(size.QuadPart)); e != LoadError::None) {
    return Fail(e);
  }

  const auto length = static_cast<DWORD>(size.QuadPart);
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(length);
  } catch (const std::bad_alloc&) {
    return Fail(LoadError::OutOfMemory);
  }

  if (length > 0) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer.data(), length, &got, nullptr)) {
      return Fail(LoadError::ShortRead, ::GetLastError());
    }
    if (got != length) return Fail(LoadError::ShortRead);
  }
  data = std::move(buffer);
  return {};
}

}  // namespace ravik
