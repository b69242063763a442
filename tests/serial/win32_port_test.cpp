// The Win32 port layer against a COM port with a device behind it (named by
// RAVIK_TEST_COM_PORT; under Wine the Linux simulated device on a
// pseudo-terminal). The device speaks only when spoken to, so a read here
// waits for bytes that never come until its bound or a cancel ends it.

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/port.h"
#include "serial/port_discovery.h"
#include "serial/win32_port.h"
#include "texts/fault_texts.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace ravik::serial {
namespace {

using namespace std::chrono_literals;

// Checks the Win32 port layer against a real COM port, mostly by opening it and then looking at
// the result or asking Windows directly through the handle. Tests that need a device take its name
// from one environment variable, where unset and empty count the same and lead to a skip. The bare
// name goes through ResolvePortPath and then OpenUpdatePort, whose OpenResult carries either a
// port or the reason there is none. Fault tests copy the table of system calls, replace some
// entries and hand the table to the open, so the untouched calls still reach the port.
std::string TestPort() {
  const char* name = std::getenv("RAVIK_TEST_COM_PORT");
  return name != nullptr ? name : "";
}

// Wine lets a second handle open a COM port that is held with no sharing;
// Windows refuses it. ntdll exports wine_get_version only under Wine.
bool RunningUnderWine() {
  // ntdll is loaded in every Windows process, so looking up its handle is enough. The lookup takes
  // no reference, so there is nothing to free.
  HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Opens the port anew for each test, since googletest builds a fresh fixture every time. That
// matters because a cancelled port stays cancelled and would spoil the tests after it.
class ComPort : public ::testing::Test {
 protected:
  void SetUp() override {
    if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
    opened_ = OpenUpdatePort(ResolvePortPath(TestPort(), kDefaultDeviceDir));
    // A fatal failure here, like the skip above, keeps the test body from running, so the bodies
    // may use the port without checking it.
    ASSERT_TRUE(opened_.port) << OpenResultText(opened_, kEnglish);
  }

  // The cast is unchecked: it relies on the open having made a Win32Port, and on SetUp having got
  // as far as a port.
  Win32Port& port() { return static_cast<Win32Port&>(*opened_.port); }

  OpenResult opened_;
};

TEST_F(ComPort, OpensWithTheLineSettingsOfAnUpdate) {
  EXPECT_EQ(opened_.error, OpenError::None);
  // The variable has to hold a bare name: COM3 is expected back as the prefix followed by COM3.
  EXPECT_EQ(port().path(), "\\\\.\\" + TestPort());

  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  ASSERT_TRUE(::GetCommState(port().handle(), &dcb));
  EXPECT_EQ(dcb.BaudRate, 115200u);
  EXPECT_EQ(dcb.ByteSize, 8);
  EXPECT_EQ(dcb.Parity, NOPARITY);
  EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
  EXPECT_TRUE(dcb.fBinary);
  EXPECT_FALSE(dcb.fOutxCtsFlow);
  EXPECT_FALSE(dcb.fOutxDsrFlow);
  EXPECT_FALSE(dcb.fOutX) << "0x11 and 0x13 are data";
  EXPECT_FALSE(dcb.fInX) << "0x11 and 0x13 are data";
  EXPECT_FALSE(dcb.fNull);
  // DTR and RTS are not checked here: Wine reads them back wrongly.

  COMMTIMEOUTS timeouts{};
  ASSERT_TRUE(::GetCommTimeouts(port().handle(), &timeouts));
  // With all five values zero the driver sets no limit of its own on a read or write, so the
  // bounds given to ReadExact and WriteAll have to be kept by the port layer.
  EXPECT_EQ(timeouts.ReadIntervalTimeout, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 0u);
  EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 0u);

  // Starting from 99 shows that the call really stores a count; a variable that began at 0 would
  // pass untouched.
  uint32_t waiting = 99;
  EXPECT_TRUE(port().BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
  uint32_t queued = 99;
  EXPECT_TRUE(port().BytesQueuedForSending(queued));
  EXPECT_LE(queued, kPaceAheadBytes);
}

TEST_F(ComPort, ReadOfBytesThatNeverComeEndsAtItsBound) {
  uint8_t byte = 0;
  const IoResult r = port().ReadExact(&byte, 1, 300ms);
  EXPECT_EQ(r.status, IoStatus::TimedOut);
  EXPECT_EQ(r.count, 0u);
  // The port is still usable afterwards.
  uint32_t waiting = 99;
  EXPECT_TRUE(port().BytesWaiting(waiting));
}

// The read would wait a minute; only the cancel can end it within the test.
TEST_F(ComPort, CancelEndsAWaitingReadFromAnotherThread) {
  // The buffer lives inside the task, so it lasts as long as the read that fills it. The future
  // from std::async waits for its task when destroyed, so even a failed assertion below does not
  // leave the thread using a closed port.
  auto reading = std::async(std::launch::async, [&] {
    uint8_t buffer[7] = {};
    return port().ReadExact(buffer, sizeof buffer, 60s);
  });
  // Most often the read is waiting in the driver by now; when it is not, the
  // cancel must stop it before it starts. Neither outcome depends on timing.
  reading.wait_for(200ms);
  port().Cancel();
  // The 30 s allowed here are shorter than the read's own 60 s, so a read that merely ran to its
  // bound cannot pass for a cancelled one.
  ASSERT_EQ(reading.wait_for(30s), std::future_status::ready);
  const IoResult r = reading.get();
  EXPECT_EQ(r.status, IoStatus::Cancelled);
  EXPECT_EQ(r.count, 0u);

  uint8_t byte = 0;
  // The cancel is not used up by the read it ended. Calls that start afterwards must report it
  // too, for writing as well as reading, instead of waiting out their 60 s.
  EXPECT_EQ(port().ReadExact(&byte, 1, 60s).status, IoStatus::Cancelled) << "and every later one";
  EXPECT_EQ(port().WriteAll(&byte, 1, 60s).status, IoStatus::Cancelled);
}

TEST_F(ComPort, SecondOpenIsRefusedWhileHeld) {
  if (RunningUnderWine()) GTEST_SKIP() << "Wine does not refuse a second opener of a COM port";
  // The fixture still holds the port at this point. Its path is already resolved, so it goes to
  // the open as it is.
  const OpenResult second = OpenExclusive(port().path());
  EXPECT_FALSE(second.port);
  EXPECT_EQ(second.error, OpenError::Busy);
  EXPECT_FALSE(second.systemMessage.empty());
}

TEST(ComPortDiscovery, ListsThePortWithTheDeviceOnce) {
  if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
  const auto found = ProbePorts(kDefaultDeviceDir);
  // Exactly one: the port may be neither missing nor listed twice.
  EXPECT_EQ(std::count(found.begin(), found.end(), TestPort()), 1);
  for (size_t i = 1; i < found.size(); ++i) {
    // Dropping the three letters of COM compares the names as numbers: COM9 comes before COM10,
    // which plain text order would reverse. The strict comparison also rules out neighbouring
    // duplicates, and a list of one name passes without a comparison.
    EXPECT_LT(std::stoi(found[i - 1].substr(3)), std::stoi(found[i].substr(3))) << "ascending";
  }
}

// A port that does not take the update's line fails its open with words that
// name the setting. The real calls on the test's port, one of them spoilt.
struct SpoiltComm {
  // Becomes part of the test's name, so it must be unique among the rows and made of letters,
  // digits and underscores.
  const char* name;
  uint32_t baud;
  // Changes the test's own copy of the call table before the open uses it.
  std::function<void(CommCalls&)> spoil;
  OpenDetail detail;  // None: the port opens
  // Compared only when the row expects a failure.
  LineSetting setting;
  const char* english;  // what the user reads after the path; "" where it opens
};

class CommNotTaken : public ::testing::TestWithParam<SpoiltComm> {};

TEST_P(CommNotTaken, FailsTheOpenNamingTheSetting) {
  if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
  const SpoiltComm& c = GetParam();
  CommCalls calls = CommCalls::System();
  c.spoil(calls);
  const std::string path = ResolvePortPath(TestPort(), kDefaultDeviceDir);
  const OpenResult r = OpenUpdatePort(path, LineSettings{c.baud, 0}, calls);
  // Rows that expect no failure end here; the checks below would not hold for an open port.
  if (c.detail == OpenDetail::None) {
    EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
    return;
  }
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::Other);
  EXPECT_EQ(r.detail, c.detail);
  EXPECT_EQ(r.setting, c.setting);
  const std::string said = OpenResultText(r, kEnglish);
  // Only the start of the message is compared: the path, two characters for the colon and space,
  // then the row's words. Whatever follows is left open. For COM3 the path has 8 characters, so
  // the row's words begin at offset 10. A message that is too short fails the comparison without
  // an exception.
  EXPECT_EQ(said.substr(0, path.size() + 2 + std::string(c.english).size()), path + ": " + c.english) << said;
}

// The open's first call on the port sets a DCB with DTR and RTS disabled:
// nothing is asked of the port while lines that may hold a board in reset
// stay as the open left them.
TEST(ComPortOpen, FirstCallDisablesDtrAndRts) {
  if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
  std::vector<std::string> order;
  DCB first{};
  CommCalls calls = CommCalls::System();
  // A second copy, taken before the entries are replaced. The wrappers must call through this one;
  // going through the changed table they would call themselves without end.
  const CommCalls real = calls;
  calls.setupComm = [&](HANDLE h, DWORD in, DWORD out) {
    order.push_back("setupComm");
    return real.setupComm(h, in, out);
  };
  calls.getState = [&](HANDLE h, DCB& dcb) {
    order.push_back("getState");
    return real.getState(h, dcb);
  };
  calls.setState = [&](HANDLE h, const DCB& dcb) {
    // Must come before the push below: an empty list is what marks this as the first of the
    // recorded calls. Later DCBs are not kept.
    if (order.empty()) first = dcb;
    order.push_back("setState");
    return real.setState(h, dcb);
  };
  const OpenResult r = OpenUpdatePort(ResolvePortPath(TestPort(), kDefaultDeviceDir), LineSettings{}, calls);
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  // Has to be fatal, because front() on an empty vector is undefined.
  ASSERT_FALSE(order.empty());
  // The order check carries weight for the two after it: both DISABLE constants are 0, so a DCB
  // that was never filled in would pass them as well.
  EXPECT_EQ(order.front(), "setState");
  EXPECT_EQ(first.fDtrControl, static_cast<DWORD>(DTR_CONTROL_DISABLE));
  EXPECT_EQ(first.fRtsControl, static_cast<DWORD>(RTS_CONTROL_DISABLE));
  EXPECT_EQ(first.BaudRate, kUpdateBaud);
}

// The nth GetCommState gives `change` applied to what the port holds.
std::function<void(CommCalls&)> ReadBack(int nth, std::function<void(DCB&)> change) {
  // The returned function puts the wrapper in place when it is applied to a call table, and the
  // count starts at 0 then, so each open counts its own reads. The count sits behind a shared
  // pointer so that copies of the std::function advance the same one.
  return [nth, change](CommCalls& calls) {
    auto real = calls.getState;
    auto count = std::make_shared<int>(0);
    calls.getState = [real, count, nth, change](HANDLE h, DCB& dcb) {
      const DWORD e = real(h, dcb);
      // Counting starts at 1. With nth = 2 the first read passes through as it is and the second
      // is altered. Only the caller's copy changes; the port keeps its real settings.
      if (++*count == nth) change(dcb);
      return e;
    };
  };
}

// Rows expecting SettingRefused make a call return an error code; rows expecting SettingNotKept
// let the setting succeed and alter what is read back. The two rows expecting None answer
// ERROR_NOT_SUPPORTED, which the open must tolerate, while ERROR_GEN_FAILURE from the same queue
// call must fail it.
INSTANTIATE_TEST_SUITE_P(
    Win32, CommNotTaken,
    ::testing::Values(
        SpoiltComm{"queues_refused", 115200,
                   [](CommCalls& c) { c.setupComm = [](HANDLE, DWORD, DWORD) -> DWORD { return ERROR_GEN_FAILURE; }; },
                   OpenDetail::SettingRefused, LineSetting::Queues,
                   "the port does not take the line setting: driver queues of 8096 bytes"},
        SpoiltComm{"queue_sizes_not_supported", 115200,
                   [](CommCalls& c) { c.setupComm = [](HANDLE, DWORD, DWORD) -> DWORD { return ERROR_NOT_SUPPORTED; }; },
                   OpenDetail::None, LineSetting::None, ""},
        SpoiltComm{"settings_unreadable", 115200,
                   [](CommCalls& c) { c.getState = [](HANDLE, DCB&) -> DWORD { return ERROR_GEN_FAILURE; }; },
                   OpenDetail::SettingRefused, LineSetting::CurrentSettings, "the port's settings cannot be read"},
        SpoiltComm{"line_refused_whole", 115200,
                   [](CommCalls& c) { c.setState = [](HANDLE, const DCB&) -> DWORD { return ERROR_INVALID_PARAMETER; }; },
                   OpenDetail::SettingRefused, LineSetting::LineForm,
                   "the port does not take the line setting: 8 data bits, no parity, one stop bit, raw bytes, no flow "
                   "control"},
        SpoiltComm{"rate_refused", 230400,
                   [](CommCalls& c) {
                     // The real call is taken out before the entry is overwritten, so the
                     // replacement can still reach it.
                     auto real = c.setState;
                     c.setState = [real](HANDLE h, const DCB& dcb) -> DWORD {
                       // Only the rate decides: a DCB with another rate still reaches the port. In
                       // line_refused_whole every DCB is refused, and there the open must blame
                       // the form of the line instead of the rate.
                       return dcb.BaudRate == 230400 ? ERROR_INVALID_PARAMETER : real(h, dcb);
                     };
                   },
                   OpenDetail::SettingRefused, LineSetting::Rate, "the port does not take the rate of 230400 baud"},
        SpoiltComm{"rate_runs_otherwise", 115200, ReadBack(2, [](DCB& d) { d.BaudRate = 9600; }),
                   OpenDetail::SettingNotKept, LineSetting::Rate, "the port was set to 115200 baud but runs at 9600 baud"},
        SpoiltComm{"xon_xoff_kept_on", 115200, ReadBack(2, [](DCB& d) { d.fOutX = TRUE; }), OpenDetail::SettingNotKept,
                   LineSetting::FlowControl,
                   "the port does not keep the line setting: no flow control (neither XON/XOFF nor RTS/CTS)"},
        SpoiltComm{"rts_handshake_kept_on", 115200, ReadBack(2, [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }),
                   OpenDetail::SettingNotKept, LineSetting::FlowControl,
                   "the port does not keep the line setting: no flow control (neither XON/XOFF nor RTS/CTS)"},
        SpoiltComm{"parity_kept_on", 115200, ReadBack(2, [](DCB& d) { d.Parity = EVENPARITY; }),
                   OpenDetail::SettingNotKept, LineSetting::DataFormat,
                   "the port does not keep the line setting: 8 data bits, no parity, one stop bit"},
        SpoiltComm{"not_binary", 115200, ReadBack(2, [](DCB& d) { d.fBinary = FALSE; }), OpenDetail::SettingNotKept,
                   LineSetting::RawBytes,
                   "the port does not keep the line setting: raw bytes (no translation, no line editing, no echo)"},
        SpoiltComm{"dtr_stays_on", 115200,
                   [](CommCalls& c) {
                     // Two changes together: the second read-back shows DTR on, and the modem
                     // status can be read. On a port that has modem lines the open must take the
                     // DTR value seriously and fail.
                     ReadBack(2, [](DCB& d) { d.fDtrControl = DTR_CONTROL_ENABLE; })(c);
                     c.modemStatus = [](HANDLE, DWORD& lines) -> DWORD {
                       lines = MS_CTS_ON;
                       return 0;
                     };
                   },
                   OpenDetail::SettingNotKept, LineSetting::ModemLines,
                   "the port does not keep the line setting: DTR and RTS off"},
        SpoiltComm{"no_modem_lines_to_hold", 115200,
                   [](CommCalls& c) {
                     // The counterpart of dtr_stays_on: the read-back shows RTS on, but the modem
                     // status is not supported. Without modem lines there is nothing to hold off,
                     // so the open must succeed.
                     ReadBack(2, [](DCB& d) { d.fRtsControl = RTS_CONTROL_ENABLE; })(c);
                     c.modemStatus = [](HANDLE, DWORD&) -> DWORD { return ERROR_NOT_SUPPORTED; };
                   },
                   OpenDetail::None, LineSetting::None, ""},
        SpoiltComm{"timeouts_refused", 115200,
                   [](CommCalls& c) {
                     c.setTimeouts = [](HANDLE, const COMMTIMEOUTS&) -> DWORD { return ERROR_INVALID_PARAMETER; };
                   },
                   OpenDetail::SettingRefused, LineSetting::Timeouts,
                   "the port does not take the line setting: no read or write time-outs"},
        SpoiltComm{"timeouts_kept", 115200,
                   [](CommCalls& c) {
                     auto real = c.getTimeouts;
                     auto count = std::make_shared<int>(0);
                     c.getTimeouts = [real, count](HANDLE h, COMMTIMEOUTS& held) {
                       const DWORD e = real(h, held);
                       // As in ReadBack, the first call passes through and the second is altered.
                       // A constant of 500 with a multiplier of 0 would have the driver end reads
                       // after 500 ms, so the open must notice it.
                       if (++*count == 2) held.ReadTotalTimeoutConstant = 500;
                       return e;
                     };
                   },
                   OpenDetail::SettingNotKept, LineSetting::Timeouts,
                   "the port does not keep the line setting: no read or write time-outs"}),
    [](const auto& row) { return std::string(row.param.name); });

// A rate without a name: either set and read back as it is, or refused with
// its figure; never replaced by another.
TEST(ComPortRate, AnyRateIsSetOrRefusedByItsFigure) {
  if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
  const OpenResult r = OpenUpdatePort(ResolvePortPath(TestPort(), kDefaultDeviceDir), LineSettings{250000, 0});
  ::testing::Test::RecordProperty("rate_250000", r.port ? "set" : OpenResultText(r, kEnglish));
  // Drivers differ in whether they take this rate, so both outcomes pass. A refusal has to blame
  // the rate and give the figure 250000.
  if (!r.port) {
    EXPECT_EQ(r.setting, LineSetting::Rate) << OpenResultText(r, kEnglish);
    EXPECT_NE(OpenResultText(r, kEnglish).find("250000 baud"), std::string::npos);
    return;
  }
  DCB dcb{};
  dcb.DCBlength = sizeof dcb;
  // Asks Windows instead of the port layer, so a rate quietly replaced by a near one would show.
  ASSERT_TRUE(::GetCommState(static_cast<Win32Port&>(*r.port).handle(), &dcb));
  EXPECT_EQ(dcb.BaudRate, 250000u);
}

struct OpenFailure {
  const char* name;
  const char* path;
  OpenError expected;
};

// The rows bring their own paths and need no device, so these tests do not skip when the variable
// is unset.
class OpenFailures : public ::testing::TestWithParam<OpenFailure> {};

// Each failure says why, with the system's own words where it gave any.
TEST_P(OpenFailures, SayWhy) {
  const OpenResult r = OpenUpdatePort(GetParam().path);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, GetParam().expected);
  EXPECT_EQ(r.path, GetParam().path);
  EXPECT_NE(OpenResultText(r, kEnglish).find(GetParam().path), std::string::npos);
  // For NotSerialPort no system words are demanded, since the finding can come from the port layer
  // after Windows has opened the device.
  if (GetParam().expected != OpenError::NotSerialPort) {
    EXPECT_FALSE(r.systemMessage.empty());
  }
}

// The paths are already in device form and skip ResolvePortPath. The placeholder, with its space
// and dots, must end like any absent port and not as a separate kind of error.
INSTANTIATE_TEST_SUITE_P(
    Win32, OpenFailures,
    ::testing::Values(OpenFailure{"absent_port", "\\\\.\\COM199", OpenError::NoSuchPort},
                      OpenFailure{"placeholder", "\\\\.\\Select port...", OpenError::NoSuchPort},
                      OpenFailure{"null_device", "\\\\.\\NUL", OpenError::NotSerialPort}),
    [](const auto& row) { return std::string(row.param.name); });

// Works on text alone and opens nothing. A bare name is joined to the prefix unchanged, one that
// already has the prefix does not get it twice, and an empty name gives the prefix alone. The
// prefix matters from COM10 upwards, which Windows does not open by the bare name.
TEST(PortPath, BareNamesGoIntoTheDeviceNamespace) {
  struct Case {
    const char* name;
    const char* path;
  };
  const Case cases[] = {
      {"COM3", "\\\\.\\COM3"},
      {"COM12", "\\\\.\\COM12"},
      {"", "\\\\.\\"},
      {"Select port...", "\\\\.\\Select port..."},
      {"\\\\.\\COM7", "\\\\.\\COM7"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolvePortPath(c.name, kDefaultDeviceDir), c.path) << c.name;
  // A different second argument shows that the prefix comes from the caller and is not fixed in
  // the function.
  EXPECT_EQ(ResolvePortPath("COM4", "\\\\?\\"), "\\\\?\\COM4");
}

}  // namespace
}  // namespace ravik::serial
