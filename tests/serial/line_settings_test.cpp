// The update's line on a terminal: every setting is read back, and a port
// that does not take one fails its open with words that name it. The system
// calls are the real ones on a pseudo-terminal, one of them spoilt per case.

#include "serial/line_settings_posix.h"

#include <sys/ioctl.h>
#include <termios.h>

#include <cerrno>
#include <functional>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/posix_port.h"
#include "serial/termios2_linux.h"
#include "texts/fault_texts.h"

namespace {

using ravik::serial::LineFault;
using ravik::serial::LineSetting;
using ravik::serial::LineSettings;
using ravik::serial::OpenDetail;
using ravik::serial::OpenError;
using ravik::serial::TermiosCalls;
using ravik::texts::kEnglish;
using ravik::texts::kRussian;
using ravik::texts::OpenResultText;

// The system's calls with one of them changed; `nth` counts each kind of
// call from 1, so a case can spoil the set of the rate but not the first one.
struct Spoilt {
  // A fresh Spoilt goes straight to the system. Each helper below keeps the call it finds here and
  // puts a wrapper in its place, so what is not spoilt still reaches the real terminal.
  TermiosCalls calls = TermiosCalls::System();
  // The wrappers capture `this` and count here, so the Spoilt must stay alive and in place for as
  // long as its calls are used, even through a copy of them. Two get wrappers on one object would
  // both step this counter for a single call.
  int gets = 0;
  int sets = 0;

  // The nth tcgetattr() gives `change` applied to what the port holds.
  void ReadBack(int nth, std::function<void(struct termios&)> change) {
    // The present call is copied before it is replaced; calling through `calls.get` inside the
    // wrapper would make it call itself.
    auto real = calls.get;
    calls.get = [this, real, nth, change](int fd, struct termios& tio) {
      const int e = real(fd, tio);
      // The real call runs first, so `change` edits freshly read settings. The terminal itself is
      // untouched: only the reader sees the flag, as with a driver that ignored the request.
      if (++gets == nth) change(tio);
      return e;
    };
  }
  void FailGet(int nth, int error) {
    auto real = calls.get;
    // On the nth call the real function is skipped and `tio` stays as the caller passed it; the
    // earlier and later calls go through.
    calls.get = [this, real, nth, error](int fd, struct termios& tio) { return ++gets == nth ? error : real(fd, tio); };
  }
  void FailSet(int nth, int error) {
    auto real = calls.set;
    // A failed set never reaches the terminal, which therefore keeps what the sets before it left.
    calls.set = [this, real, nth, error](int fd, const struct termios& tio) {
      return ++sets == nth ? error : real(fd, tio);
    };
  }
};

struct SpoiltCase {
  // Becomes the test's name through the suite's last argument, so it must be unique among the rows
  // and hold only letters, digits and underscores.
  const char* name;
  uint32_t baud;
  // Run on a fresh Spoilt for each case, so the call counts start from zero.
  std::function<void(Spoilt&)> spoil;
  OpenDetail detail;
  LineSetting setting;
  const char* english;  // what the user reads after the path
};

class LineNotTaken : public ::testing::TestWithParam<SpoiltCase> {};

// Runs a whole open with one spoilt call and checks both the fields of the result and the full
// sentence built from them. The sentence is compared as a whole, so a change of wording in the
// English texts has to be repeated in the rows below.
TEST_P(LineNotTaken, FailsTheOpenNamingTheSetting) {
  const SpoiltCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Spoilt spoilt;
  c.spoil(spoilt);
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), LineSettings{c.baud, 0}, spoilt.calls);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::Other);
  EXPECT_EQ(r.detail, c.detail);
  EXPECT_EQ(r.setting, c.setting);
  EXPECT_EQ(OpenResultText(r, kEnglish), pty.slavePath() + ": " + c.english);

  // The port was let go: the next open finds it free.
  const auto again = ravik::serial::OpenUpdatePort(pty.slavePath());
  // This open uses neither the spoilt calls nor the case's rate, so if it fails, the cause is
  // something the first open left behind.
  EXPECT_TRUE(again.port) << OpenResultText(again, kEnglish);
}

// The numbers in the rows follow the order of calls in an open. Get 1 reads the current settings,
// set 1 writes the line form, get 2 reads it back, set 2 writes a standard rate, get 3 checks the
// form once more. A call added to that order shifts the rows. 250000 has no constant and goes
// through setRateByNumber instead of set 2. A rate of 0 is refused with nothing spoilt.
INSTANTIATE_TEST_SUITE_P(
    PosixPort, LineNotTaken,
    ::testing::Values(
        SpoiltCase{"settings_unreadable", 115200, [](Spoilt& s) { s.FailGet(1, EIO); }, OpenDetail::SettingRefused,
                   LineSetting::CurrentSettings, "the port's settings cannot be read (Input/output error)"},
        SpoiltCase{"line_refused_whole", 115200, [](Spoilt& s) { s.FailSet(1, EINVAL); }, OpenDetail::SettingRefused,
                   LineSetting::LineForm,
                   "the port does not take the line setting: 8 data bits, no parity, one stop bit, raw bytes, no flow "
                   "control (Invalid argument)"},
        SpoiltCase{"xon_xoff_kept_on", 115200, [](Spoilt& s) { s.ReadBack(2, [](auto& tio) { tio.c_iflag |= IXON; }); },
                   OpenDetail::SettingNotKept, LineSetting::FlowControl,
                   "the port does not keep the line setting: no flow control (neither XON/XOFF nor RTS/CTS)"},
        SpoiltCase{"rts_cts_kept_on", 115200, [](Spoilt& s) { s.ReadBack(2, [](auto& tio) { tio.c_cflag |= CRTSCTS; }); },
                   OpenDetail::SettingNotKept, LineSetting::FlowControl,
                   "the port does not keep the line setting: no flow control (neither XON/XOFF nor RTS/CTS)"},
        SpoiltCase{"cr_to_nl_kept_on", 115200, [](Spoilt& s) { s.ReadBack(2, [](auto& tio) { tio.c_iflag |= ICRNL; }); },
                   OpenDetail::SettingNotKept, LineSetting::RawBytes,
                   "the port does not keep the line setting: raw bytes (no translation, no line editing, no echo)"},
        SpoiltCase{"canonical_mode_kept_on", 115200,
                   [](Spoilt& s) { s.ReadBack(2, [](auto& tio) { tio.c_lflag |= ICANON; }); }, OpenDetail::SettingNotKept,
                   LineSetting::RawBytes,
                   "the port does not keep the line setting: raw bytes (no translation, no line editing, no echo)"},
        SpoiltCase{"parity_kept_on", 115200, [](Spoilt& s) { s.ReadBack(2, [](auto& tio) { tio.c_cflag |= PARENB; }); },
                   OpenDetail::SettingNotKept, LineSetting::DataFormat,
                   "the port does not keep the line setting: 8 data bits, no parity, one stop bit"},
        SpoiltCase{"seven_data_bits", 115200,
                   [](Spoilt& s) {
                     // The size is a field of several bits, so it has to be cleared before CS7
                     // goes in. On Linux CS8 is 0x30 and CS7 is 0x20: a plain OR would give 0x30
                     // again, still eight bits, and the case would spoil nothing.
                     s.ReadBack(2, [](auto& tio) { tio.c_cflag = (tio.c_cflag & ~static_cast<tcflag_t>(CSIZE)) | CS7; });
                   },
                   OpenDetail::SettingNotKept, LineSetting::DataFormat,
                   "the port does not keep the line setting: 8 data bits, no parity, one stop bit"},
        SpoiltCase{"rate_refused", 115200, [](Spoilt& s) { s.FailSet(2, EINVAL); }, OpenDetail::SettingRefused,
                   LineSetting::Rate, "the port does not take the rate of 115200 baud (Invalid argument)"},
        SpoiltCase{"rate_runs_otherwise", 921600,
                   [](Spoilt& s) {
                     // The set itself succeeds here and only the report differs, so the fault is
                     // SettingNotKept and its text carries both the rate asked for and the rate
                     // found.
                     s.calls.readRates = [](int, uint32_t& in, uint32_t& out) {
                       in = out = 9600;  // a driver that fell back to its default
                       return 0;
                     };
                   },
                   OpenDetail::SettingNotKept, LineSetting::Rate,
                   "the port was set to 921600 baud but runs at 9600 baud"},
        SpoiltCase{"input_rate_runs_otherwise", 115200,
                   [](Spoilt& s) {
                     // Only the input rate is wrong, so a check of the output rate alone would let
                     // this port through. The message must quote the 250000 that differs, not the
                     // 115200 that matches.
                     s.calls.readRates = [](int, uint32_t& in, uint32_t& out) {
                       in = 250000;
                       out = 115200;
                       return 0;
                     };
                   },
                   OpenDetail::SettingNotKept, LineSetting::Rate,
                   "the port was set to 115200 baud but runs at 250000 baud"},
        SpoiltCase{"rate_by_number_refused", 250000,
                   [](Spoilt& s) { s.calls.setRateByNumber = [](int, uint32_t) { return EINVAL; }; },
                   OpenDetail::SettingRefused, LineSetting::Rate,
                   "the port does not take the rate of 250000 baud (Invalid argument)"},
        SpoiltCase{"rate_by_number_far_off", 250000,
                   [](Spoilt& s) {
                     // 250000 - 230400 = 19600, or 7.84% of the rate asked. Together with
                     // RateByNumberWithinOnePercentIsKept, which accepts 0.4%, this row holds the
                     // tolerance between the two values.
                     s.calls.readRates = [](int, uint32_t& in, uint32_t& out) {
                       in = out = 230400;  // 8% off: no line
                       return 0;
                     };
                   },
                   OpenDetail::SettingNotKept, LineSetting::Rate,
                   "the port was set to 250000 baud but runs at 230400 baud"},
        SpoiltCase{"no_rate_at_all", 0, [](Spoilt&) {}, OpenDetail::SettingRefused, LineSetting::Rate,
                   "the port does not take the rate of 0 baud (Invalid argument)"},
        SpoiltCase{"rate_undoes_the_rest", 115200,
                   [](Spoilt& s) { s.ReadBack(3, [](auto& tio) { tio.c_iflag |= IXOFF; }); }, OpenDetail::SettingNotKept,
                   LineSetting::FlowControl,
                   "the port does not keep the line setting: no flow control (neither XON/XOFF nor RTS/CTS)"}),
    [](const auto& row) { return std::string(row.param.name); });

// The Russian sentence ends after the rate, while the English one for the same fault adds the
// system's reason in brackets. The exact comparison holds that difference.
TEST(PosixPort, LineFaultIsSaidInRussianToo) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Spoilt spoilt;
  spoilt.calls.setRateByNumber = [](int, uint32_t) { return EINVAL; };
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), LineSettings{250000, 0}, spoilt.calls);
  EXPECT_EQ(OpenResultText(r, kRussian), pty.slavePath() + ": порт не принимает скорость 250000 бод");
}

// A rate close to the one asked, as a driver reports what it reached: the
// line still works.
TEST(PosixPort, RateByNumberWithinOnePercentIsKept) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  Spoilt spoilt;
  // 1000 off 250000 is 0.4%, so the open has to succeed though the numbers differ. An exact
  // comparison in the open would refuse this port.
  spoilt.calls.readRates = [](int, uint32_t& in, uint32_t& out) {
    in = out = 249000;
    return 0;
  };
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), LineSettings{250000, 0}, spoilt.calls);
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
}

// The modem lines, on a port that has them (a pseudo-terminal has none, so
// the calls are played here).
struct ModemCase {
  const char* name;
  // 0 or an errno value, as for the other calls in TermiosCalls.
  int bicError;     // what TIOCMBIC answers
  int getError;     // what TIOCMGET answers
  int linesAfter;   // what TIOCMGET reports
  LineSetting expected;
  // True when a call failed, false when the calls worked but a line stayed up. It is false as well
  // when there is no fault.
  bool refused;
};

class ModemLines : public ::testing::TestWithParam<ModemCase> {};

TEST_P(ModemLines, AreDroppedOrTheFaultSaysSo) {
  const ModemCase& c = GetParam();
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // ApplyUpdateLine() works on a bare descriptor, so the test opens one itself and closes it after
  // the call. O_NOCTTY keeps the pseudo-terminal from becoming the test's controlling terminal.
  const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  TermiosCalls calls = TermiosCalls::System();
  // `lines` is filled even when the answer is an error. That gives the row
  // driver_that_cannot_report_them its point: DTR is set in a failed report, and it must not be
  // taken for a line that stayed up.
  calls.modemLines = [&c](int, unsigned long request, int& lines) {
    if (request == TIOCMBIC) return c.bicError;
    lines = c.linesAfter;
    return c.getError;
  };
  const LineFault fault = ravik::serial::ApplyUpdateLine(fd, 115200, true, calls);
  ::close(fd);
  EXPECT_EQ(fault.setting, c.expected);
  EXPECT_EQ(fault.refused, c.refused);
}

// CTS and DSR are driven by the other end, so they may be up after the drop; DTR or RTS may not.
// ENOTTY on the drop and EINVAL on the read-back count as a driver without the feature and pass,
// while EIO in either place is a fault.
INSTANTIATE_TEST_SUITE_P(
    PosixPort, ModemLines,
    ::testing::Values(ModemCase{"dropped", 0, 0, TIOCM_CTS | TIOCM_DSR, LineSetting::None, false},
                      ModemCase{"dtr_stays_up", 0, 0, TIOCM_DTR, LineSetting::ModemLines, false},
                      ModemCase{"rts_stays_up", 0, 0, TIOCM_RTS, LineSetting::ModemLines, false},
                      ModemCase{"driver_without_modem_lines", ENOTTY, 0, 0, LineSetting::None, false},
                      ModemCase{"driver_that_cannot_report_them", 0, EINVAL, TIOCM_DTR, LineSetting::None, false},
                      ModemCase{"adapter_gone", EIO, 0, 0, LineSetting::ModemLines, true},
                      ModemCase{"adapter_gone_at_the_read_back", 0, EIO, 0, LineSetting::ModemLines, true}),
    [](const auto& row) { return std::string(row.param.name); });

// Rates set for real on a pseudo-terminal, which keeps what it is given.
TEST(PosixPort, RateWithoutAConstantIsSetAndReadBack) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), LineSettings{250000, 0});
  // Skips only when the rate itself was refused. A rate that was taken but not kept, or a fault in
  // another setting, still fails at the assertion below.
  if (!r.port && r.setting == LineSetting::Rate && r.detail == OpenDetail::SettingRefused) {
    GTEST_SKIP() << "this kernel sets no rate by number: " << OpenResultText(r, kEnglish);
  }
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  uint32_t in = 0;
  uint32_t out = 0;
  // The cast holds because the path names a local terminal, which opens as a PosixPort.
  ASSERT_EQ(ravik::serial::ReadRates(static_cast<ravik::serial::PosixPort&>(*r.port).fd(), in, out), 0);
  EXPECT_EQ(in, 250000u);
  EXPECT_EQ(out, 250000u);
}

TEST(PosixPort, StandardRateIsSetByItsConstant) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), LineSettings{921600, 0});
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  struct termios tio {};
  ASSERT_EQ(::tcgetattr(static_cast<ravik::serial::PosixPort&>(*r.port).fd(), &tio), 0);
  // termios gives the speed as a B constant, so this comparison looks at the standard setting
  // itself and not at a number from ReadRates().
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B921600));
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B921600));
}

// What an earlier program left on the port (software flow control, line-end
// translation, a rate by number for input and output) is all undone.
TEST(PosixPort, WhatAnEarlierProgramLeftIsUndone) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  {
    const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    struct termios tio {};
    ASSERT_EQ(::tcgetattr(fd, &tio), 0);
    tio.c_iflag |= IXON | IXOFF | ICRNL;
    tio.c_oflag |= OPOST | ONLCR;
    tio.c_lflag |= ICANON | ECHO;
    ASSERT_EQ(::tcsetattr(fd, TCSANOW, &tio), 0);
    // Comes after tcsetattr(), because that call also writes the speeds held in `tio` and would
    // put the old rate back over 250000.
    const bool byNumber = ravik::serial::SetRateByNumber(fd, 250000) == 0;
    ::close(fd);
    // Skipping leaves the test at once, so the descriptor is closed before it.
    if (!byNumber) GTEST_SKIP() << "this kernel sets no rate by number";
  }
  const auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  const int fd = static_cast<ravik::serial::PosixPort&>(*r.port).fd();
  uint32_t in = 0;
  uint32_t out = 0;
  ASSERT_EQ(ravik::serial::ReadRates(fd, in, out), 0);
  // No settings were passed to the open, so 115200 is its default, and it has to replace the
  // 250000 in both directions.
  EXPECT_EQ(in, 115200u);
  EXPECT_EQ(out, 115200u);
  struct termios tio {};
  ASSERT_EQ(::tcgetattr(fd, &tio), 0);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | ICRNL), 0u);
  // ONLCR is not checked: with OPOST off the terminal does no output processing, so that flag has
  // no effect.
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO), 0u);
}

}  // namespace
