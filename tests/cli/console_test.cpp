// The console as the user had it: the command line switches the console's
// output to UTF-8 for its own text and gives the user's code page back by
// every way it ends. The program runs on this test's console, which it
// shares, and the code page is read back here once it has ended. (A stop by
// Ctrl+C is tested by scripts/test-windows.sh: Wine sends no console event
// to another process, but turns a SIGINT into one.)

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

// The DOS code page of a Russian Windows: what a user's cmd window shows.
constexpr UINT kUserCodePage = 866;
constexpr DWORD kMostWaitMs = 60000;

struct ConsoleCase {
  const char* name;
  std::wstring arguments;
  DWORD exitStatus;
};

// The user's console, in the user's code page, shared with the program.
class UsersConsole : public testing::Test {
 protected:
  void SetUp() override {
    // Under a test runner the test may have no console of its own.
    if (::GetConsoleOutputCP() == 0 && !::AllocConsole()) GTEST_SKIP() << "no console to share";
    if (!::SetConsoleOutputCP(kUserCodePage) || ::GetConsoleOutputCP() != kUserCodePage) {
      GTEST_SKIP() << "this console keeps no code page";
    }
  }
  void TearDown() override { ::SetConsoleOutputCP(CP_UTF8); }
};

class ConsoleCodePage : public UsersConsole, public testing::WithParamInterface<ConsoleCase> {};

// The program as built: tests/cli/ of the build holds this test, cli/ the
// program.
std::wstring CliPath() {
  wchar_t self[MAX_PATH] = {};
  const DWORD n = ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring dir(self, n);
  dir.resize(dir.find_last_of(L"\\/") + 1);
  return dir + L"..\\..\\cli\\ravik-update-cli.exe";
}

TEST_P(ConsoleCodePage, IsTheUsersAfterTheProgramEnds) {
  const ConsoleCase& c = GetParam();
  std::wstring line = L"\"" + CliPath() + L"\" " + c.arguments;
  std::vector<wchar_t> writable(line.begin(), line.end());
  writable.push_back(L'\0');
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION child{};
  ASSERT_TRUE(::CreateProcessW(nullptr, writable.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                               &child))
      << "error " << ::GetLastError();
  const DWORD waited = ::WaitForSingleObject(child.hProcess, kMostWaitMs);
  DWORD status = 0;
  ::GetExitCodeProcess(child.hProcess, &status);
  if (waited != WAIT_OBJECT_0) ::TerminateProcess(child.hProcess, 1);
  ::CloseHandle(child.hThread);
  ::CloseHandle(child.hProcess);
  ASSERT_EQ(waited, WAIT_OBJECT_0) << "the program did not end within " << kMostWaitMs << " ms";
  EXPECT_EQ(status, c.exitStatus);
  EXPECT_EQ(::GetConsoleOutputCP(), kUserCodePage);
}

// A return from main, a usage error, a refusal in Russian (text in UTF-8
// just before the end), a port list.
INSTANTIATE_TEST_SUITE_P(WaysOut, ConsoleCodePage,
                         testing::Values(ConsoleCase{"Help", L"--help", 0},
                                         ConsoleCase{"UsageError", L"--no-such-option", 64},
                                         ConsoleCase{"MissingImage", L"--lang=ru COM199 no-such-image.frw", 12},
                                         ConsoleCase{"List", L"--list", 0}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
