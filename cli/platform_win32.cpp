#include "cli/platform.h"

#include <io.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32_text.h"

#include <shellapi.h>  // after windows.h, which it needs

namespace ravik::cli {

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stopRequested{false};
// Set with the flag, so that a wait in progress ends at once. Atomic: the
// handler may run on its thread before the event is made.
std::atomic<HANDLE> g_stopEvent{nullptr};
// Whether the console on standard error interprets ANSI sequences.
bool g_drawsInPlace = false;
// The console's output code page as the user had it (0: none to give back).
// The console outlives the program: a cmd window or a batch file left in
// UTF-8 would show its next program's OEM text garbled.
std::atomic<UINT> g_userOutputCodePage{0};

// Gives the console its code page back once everything written in UTF-8 has
// reached it. Runs at exit, and from the handler when the console goes away.
void RestoreOutputCodePage() {
  const UINT page = g_userOutputCodePage.exchange(0);
  if (page == 0) return;
  std::fflush(stdout);
  std::fflush(stderr);
  ::SetConsoleOutputCP(page);
}

// Runs on a thread the system starts for the event. Returning TRUE keeps the
// process alive for Ctrl+C and Ctrl+Break, so the main loop stops the update
// and closes the port itself; after a close, log-off or shut-down event the
// system ends the process when this returns, and closes the port then.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // No exit handler runs after these: the system ends the process.
      RestoreOutputCodePage();
      [[fallthrough]];
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      g_stopRequested.store(true);
      if (HANDLE stop = g_stopEvent.load(); stop != nullptr) ::SetEvent(stop);
      return TRUE;
    default:
      return FALSE;
  }
}

void InstallConsoleHandler() {
  static const bool installed = ::SetConsoleCtrlHandler(OnConsoleControl, TRUE) != 0;
  (void)installed;
}

// Progress redrawn in place needs the console to take ANSI sequences; a
// console that cannot (before Windows 10) gets plain lines instead.
bool EnableVirtualTerminal() {
  const HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (err == INVALID_HANDLE_VALUE || err == nullptr || !::GetConsoleMode(err, &mode)) return false;
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  return ::SetConsoleMode(err, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

}  // namespace

void PrepareConsole(int& argc, char**& argv) {
  // Every way out of main (a return, exit()) gives the code page back; a
  // stop by Ctrl+C ends through main's return too, so the handler is in
  // place before the code page changes: the system's own would end the
  // program with the console left in UTF-8.
  InstallConsoleHandler();
  const UINT userPage = ::GetConsoleOutputCP();
  if (userPage != 0 && userPage != CP_UTF8 && ::SetConsoleOutputCP(CP_UTF8)) {
    g_userOutputCodePage.store(userPage);
    std::atexit(RestoreOutputCodePage);
  }
  g_drawsInPlace = EnableVirtualTerminal();

  int count = 0;
  LPWSTR* wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return;  // keep the ANSI arguments
  static std::vector<std::string> storage;
  static std::vector<char*> pointers;
  storage.clear();
  for (int i = 0; i < count; ++i) storage.push_back(win32::WideToUtf8(wide[i], std::wcslen(wide[i])));
  ::LocalFree(wide);
  pointers.clear();
  for (std::string& s : storage) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  argc = count;
  argv = pointers.data();
}

void InstallStopHandlers() {
  HANDLE stop = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);  // manual reset: stays set
  g_stopEvent.store(stop);
  // A stop that came in before the event was there still ends a wait.
  if (stop != nullptr && g_stopRequested.load()) ::SetEvent(stop);
  InstallConsoleHandler();
}

bool StopRequested() { return g_stopRequested.load(); }

struct StopRelay::Impl {
  HANDLE end = nullptr;  // set once the relay is to end
};

StopRelay::StopRelay(std::function<void()> onStop) : impl_(std::make_unique<Impl>()) {
  impl_->end = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (impl_->end == nullptr || g_stopEvent.load() == nullptr) return;  // no relay: a stop is seen when the work ends
  thread_ = std::thread([end = impl_->end, onStop = std::move(onStop)] {
    if (!StopRequested()) {
      const HANDLE events[2] = {g_stopEvent.load(), end};
      ::WaitForMultipleObjects(2, events, FALSE, INFINITE);
    }
    if (StopRequested()) onStop();
  });
}

StopRelay::~StopRelay() {
  if (impl_->end != nullptr) ::SetEvent(impl_->end);
  if (thread_.joinable()) thread_.join();
  if (impl_->end != nullptr) ::CloseHandle(impl_->end);
}

bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

bool StderrDrawsInPlace() { return StderrIsTerminal() && g_drawsInPlace; }

namespace {
std::atomic<size_t> g_lastColumns{0};
}  // namespace


size_t TerminalColumns(bool onStdout) {
  if (::_isatty(::_fileno(onStdout ? stdout : stderr)) == 0) return 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (::GetConsoleScreenBufferInfo(::GetStdHandle(onStdout ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE), &info)) {
    const int width = info.srWindow.Right - info.srWindow.Left + 1;
    if (width > 0) return static_cast<size_t>(width);
  }
  return 80;
}

size_t StderrColumns() {
  size_t columns = TerminalColumns(false);
  if (columns == 0) columns = 80;
  g_lastColumns.store(columns);
  return columns;
}

// The console sends no signal when its window is resized: a width that
// differs from the one last drawn for is the resize.
bool TakeResize() {
  const size_t drawn = g_lastColumns.load();
  return drawn != 0 && StderrColumns() != drawn;
}

std::FILE* OpenForWriting(const std::string& path, int& errnoValue) {
  const std::wstring wide = win32::Utf8ToWide(path);
  errno = EINVAL;  // a name that is not UTF-8
  std::FILE* file = wide.empty() ? nullptr : ::_wfopen(wide.c_str(), L"wb");
  if (file == nullptr) errnoValue = errno;
  return file;
}

std::FILE* OpenForAppending(const std::string& path, int& errnoValue) {
  const std::wstring wide = win32::Utf8ToWide(path);
  errno = EINVAL;  // a name that is not UTF-8
  std::FILE* file = wide.empty() ? nullptr : ::_wfopen(wide.c_str(), L"ab");
  if (file == nullptr) errnoValue = errno;
  return file;
}

bool SyncFile(std::FILE* file, int& errnoValue) {
  if (std::fflush(file) == 0 && ::_commit(::_fileno(file)) == 0) return true;
  errnoValue = errno;
  return false;
}

bool PortPresent(const std::string& path) {
  // \\.\COM3 names a DOS device, which has no file attributes to ask for.
  static constexpr char kDevicePrefix[] = "\\\\.\\";
  if (path.rfind(kDevicePrefix, 0) == 0) {
    const std::wstring name = win32::Utf8ToWide(path.substr(sizeof kDevicePrefix - 1));
    wchar_t target[1024];
    return !name.empty() && ::QueryDosDeviceW(name.c_str(), target, 1024) != 0;
  }
  const std::wstring wide = win32::Utf8ToWide(path);
  return !wide.empty() && ::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The system gives a COM port no identity beyond its name.
std::string PortIdentity(const std::string& path) { return PortPresent(path) ? path : std::string(); }

struct DoneOrStop::Impl {
  HANDLE event = nullptr;  // manual reset: stays set once done
};

DoneOrStop::DoneOrStop() : impl_(std::make_unique<Impl>()) {
  impl_->event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
}

DoneOrStop::~DoneOrStop() {
  if (impl_->event != nullptr) ::CloseHandle(impl_->event);
}

void DoneOrStop::SetDone() {
  if (impl_->event != nullptr) ::SetEvent(impl_->event);
}

bool DoneOrStop::Wait() {
  for (;;) {
    if (impl_->event != nullptr && ::WaitForSingleObject(impl_->event, 0) == WAIT_OBJECT_0) return true;
    if (StopRequested()) return false;
    HANDLE handles[2] = {impl_->event, g_stopEvent};
    if (impl_->event != nullptr && g_stopEvent != nullptr) {
      ::WaitForMultipleObjects(2, handles, FALSE, INFINITE);
    } else {
      ::Sleep(100);  // without the events, the flags are looked at again
    }
  }
}

bool DoneOrStop::WaitDone(std::chrono::milliseconds bound) {
  if (impl_->event == nullptr) return false;
  return ::WaitForSingleObject(impl_->event, static_cast<DWORD>(bound.count())) == WAIT_OBJECT_0;
}

bool WriteIfWritable(std::FILE* stream, std::string_view text) {
  // A console or a file takes a line at once; a pipe's write can wait for its
  // reader, and Windows cannot tell beforehand whether it would.
  const HANDLE handle = reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream)));
  const DWORD type = ::GetFileType(handle);
  if (type != FILE_TYPE_CHAR && type != FILE_TYPE_DISK) return false;
  DWORD wrote = 0;
  return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) && wrote == text.size();
}

// Windows has no inotify for devices: a wait looks again every few hundred
// milliseconds, and a stop ends it at once through the stop event.
struct FolderWatch::Impl {};

FolderWatch::FolderWatch(const std::string&) : impl_(std::make_unique<Impl>()) {}
FolderWatch::~FolderWatch() = default;

FolderWatch::Result FolderWatch::Wait(std::optional<Clock::time_point> deadline, std::vector<std::string>&) {
  constexpr std::chrono::milliseconds kRecheck{300};
  if (StopRequested()) return Result::Stopped;
  std::chrono::milliseconds wait = kRecheck;
  if (deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    if (left.count() <= 0) return Result::TimedOut;
    wait = std::min(wait, left);
  }
  if (HANDLE stop = g_stopEvent.load(); stop != nullptr) {
    ::WaitForSingleObject(stop, static_cast<DWORD>(wait.count()));
  } else {
    ::Sleep(static_cast<DWORD>(wait.count()));
  }
  if (StopRequested()) return Result::Stopped;
  return Result::Changed;
}

std::optional<int> SystemLanguage() {
  // The primary language is the low ten bits of a language identifier.
  return (::GetUserDefaultUILanguage() & 0x3FF) == LANG_RUSSIAN ? 0 : 1;
}

}  // namespace ravik::cli
