#include "cli/platform.h"

#include <io.h>
#include <stdio.h>

#include <atomic>
#include <string>
#include <vector>

#include "platform/win32_text.h"

#include <shellapi.h>  // after windows.h, which it needs

namespace ravik::cli {

namespace {

std::atomic<bool> g_stopRequested{false};

// Runs on a thread the system starts for the event. Returning TRUE keeps the
// process alive for Ctrl+C and Ctrl+Break, so the main loop stops the update
// and closes the port itself; after a close, log-off or shut-down event the
// system ends the process when this returns, and closes the port then.
BOOL WINAPI OnConsoleControl(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      g_stopRequested.store(true);
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

void PrepareConsole(int& argc, char**& argv) {
  ::SetConsoleOutputCP(CP_UTF8);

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

void InstallStopHandlers() { ::SetConsoleCtrlHandler(OnConsoleControl, TRUE); }

bool StopRequested() { return g_stopRequested.load(); }

bool StderrIsTerminal() { return ::_isatty(::_fileno(stderr)) != 0; }

}  // namespace ravik::cli
