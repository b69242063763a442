/*
 * Drives the real port layer over pseudo-terminals: a test opens the slave path with
 * OpenUpdatePort, plays the device from the other end with Send, Receive and HangUp, and judges
 * the port by the status and count its calls return. Other tests hand the open a path it has to
 * refuse, or a port already held. Where a blocked call must be woken, it runs in std::async while
 * the test thread sends or cancels. The tests share no state, and the open port belongs to the
 * result `r`, so it has to outlive any thread still using it.
 */
#include "serial/posix_port.h"

#include <sys/stat.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "temp_dir.h"
#include "texts/fault_texts.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ravik::serial::IoStatus;
using ravik::serial::OpenError;

namespace {

// Polls a condition that another thread or the kernel makes true; never
// longer than `bound`.
template <typename Pred>
bool Eventually(Pred pred, std::chrono::milliseconds bound = 5s) {
  // A steady clock keeps the bound right if the wall clock is set meanwhile. The condition is
  // tried before the deadline is looked at, so even a bound of zero gives it one try.
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(PosixPort, ConfiguresTheLineForTheProtocol) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);

  struct termios tio {};
  // The descriptor is on PosixPort and not on the interface the open returns, hence the cast. The
  // settings are read back from the kernel, so they show what took effect and not merely what was
  // asked for.
  ASSERT_EQ(::tcgetattr(static_cast<ravik::serial::PosixPort&>(*r.port).fd(), &tio), 0);
  EXPECT_EQ(::cfgetispeed(&tio), static_cast<speed_t>(B115200));
  EXPECT_EQ(::cfgetospeed(&tio), static_cast<speed_t>(B115200));
  // CSIZE is a mask of several bits, so the field is compared whole; a test for non-zero would
  // accept CS6 or CS7 too.
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
  // CLOCAL makes the line ignore carrier detect, and without CREAD nothing would be received.
  EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
  EXPECT_NE(tio.c_cflag & CREAD, 0u);
  // Each of these would swallow or change input bytes: ICRNL turns 0x0D into 0x0A, ISTRIP clears
  // the top bit.
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
  // ICANON would hold input back until a line end, and ECHO would send the device its own bytes.
  EXPECT_EQ(tio.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
}

TEST(PosixPort, FlowControlBytesPassAsData) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);

  // On a terminal in its usual cooked state 0x13 stops output, 0x11 restarts it, 0x0D arrives as
  // 0x0A and 0x03 raises an interrupt.
  const std::vector<uint8_t> control = {0x11, 0x13, 0x0D, 0x0A, 0x00, 0x03};
  ASSERT_EQ(r.port->WriteAll(control.data(), control.size(), 1s).status, IoStatus::Ok);
  EXPECT_EQ(pty.Receive(control.size(), 5s), control);

  // The way in is checked apart from the way out, since input and output processing have separate
  // flags.
  pty.Send(control);
  std::vector<uint8_t> got(control.size());
  const auto rd = r.port->ReadExact(got.data(), got.size(), 5s);
  EXPECT_EQ(rd.status, IoStatus::Ok);
  EXPECT_EQ(got, control);
}

// The engine's one way of waiting for the device: it must wake when a byte
// comes, when the wait is cancelled, and when the line goes away, and
// otherwise sleep for its bound.
TEST(PosixPort, WaitForInputWakesOnAByteACancelOrAHangUp) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  using Clock = std::chrono::steady_clock;

  auto start = Clock::now();
  EXPECT_EQ(r.port->WaitForInput(150ms), IoStatus::TimedOut);
  // A wait that returned early would have its caller spin.
  EXPECT_GE(Clock::now() - start, 150ms);

  // The byte may arrive before or after the thread starts waiting; the result must be Ok in both
  // cases.
  auto waiter = std::async(std::launch::async, [&] { return r.port->WaitForInput(10s); });
  pty.Send({0x11});
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << "a byte did not wake the wait";
  EXPECT_EQ(waiter.get(), IoStatus::Ok);
  // Waiting does not consume the byte. The read after it does, so that no leftover input can
  // answer the wait that follows the hang-up.
  EXPECT_EQ(r.port->WaitForInput(10s), IoStatus::Ok) << "a byte already waiting";
  uint8_t byte = 0;
  ASSERT_EQ(r.port->ReadExact(&byte, 1, 1s).status, IoStatus::Ok);

  pty.HangUp();
  start = Clock::now();
  EXPECT_EQ(r.port->WaitForInput(10s), IoStatus::Failed);
  EXPECT_LT(Clock::now() - start, 5s) << "a hung-up line ends the wait";
}

TEST(PosixPort, CancelEndsAWaitForInput) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);
  // The cancel may come before the wait has begun, so it has to be remembered. If the check below
  // fails, the future's destructor still joins the thread, at the latest when the 30 s run out.
  auto waiter = std::async(std::launch::async, [&] { return r.port->WaitForInput(30s); });
  r.port->Cancel();
  ASSERT_EQ(waiter.wait_for(5s), std::future_status::ready) << "the cancel did not wake the wait";
  EXPECT_EQ(waiter.get(), IoStatus::Cancelled);
}

TEST(PosixPort, SecondOpenOfAHeldPortFails) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto first = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(first.port);

  // As root TIOCEXCL is no obstacle; the lock must still keep us out.
  auto second = ravik::serial::OpenExclusive(pty.slavePath());
  EXPECT_FALSE(second.port);
  EXPECT_EQ(second.error, OpenError::Busy);

  // Destroying the port is what gives up the lock.
  first.port.reset();
  auto third = ravik::serial::OpenExclusive(pty.slavePath());
  EXPECT_TRUE(third.port) << "a closed port is free again: " << OpenResultText(third, kEnglish);
}

struct RefusedPath {
  const char* name;
  OpenError expected;
};

// The row's name both picks the path in the test body and labels the test.
class RefusedPaths : public ::testing::TestWithParam<RefusedPath> {};

TEST_P(RefusedPaths, AreNotOpenedAndNotWritten) {
  const ravik::testing::TempDir temp("ravik-port");
  ASSERT_TRUE(temp.ok());
  const fs::path& dir = temp.path();
  const fs::path file = dir / "firmware.bin";
  // The temporary stream is closed at the end of the statement, so the text is on disk before the
  // open is tried.
  std::ofstream(file) << "keep me";

  const std::string which = GetParam().name;
  std::string path;
  if (which == "regular_file") path = file;
  if (which == "directory") path = dir;
  if (which == "dev_null") path = "/dev/null";
  if (which == "missing") path = (dir / "COM7").string();
  // These last two rows take whatever ResolvePortPath makes of the name, so they check it and the
  // open together.
  if (which == "empty_name") path = ravik::serial::ResolvePortPath("", dir.string());
  if (which == "placeholder") path = ravik::serial::ResolvePortPath("Select port...", dir.string());

  auto r = ravik::serial::OpenUpdatePort(path);
  EXPECT_FALSE(r.port);
  EXPECT_EQ(r.error, GetParam().expected) << OpenResultText(r, kEnglish);

  // An open that truncated the file or wrote to it would show here.
  std::ifstream in(file);
  std::string content((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(content, "keep me");
}

INSTANTIATE_TEST_SUITE_P(PosixPort, RefusedPaths,
                         ::testing::Values(RefusedPath{"regular_file", OpenError::NotSerialPort},
                                           RefusedPath{"directory", OpenError::NotSerialPort},
                                           RefusedPath{"dev_null", OpenError::NotSerialPort},
                                           RefusedPath{"missing", OpenError::NoSuchPort},
                                           RefusedPath{"empty_name", OpenError::NotSerialPort},
                                           RefusedPath{"placeholder", OpenError::NoSuchPort}),
                         [](const auto& row) { return std::string(row.param.name); });

// A path relative to the current folder (as --device-dir with a relative
// folder makes one) opens, or is refused, like any other.
TEST(PosixPort, ARelativePathOpensLikeAnAbsoluteOne) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  // From /home/u/build, /dev/pts/7 becomes ../../../dev/pts/7.
  const std::string relative = fs::relative(pty.slavePath(), fs::current_path()).string();
  ASSERT_NE(relative.front(), '/');
  auto r = ravik::serial::OpenUpdatePort(relative);
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);

  auto missing = ravik::serial::OpenUpdatePort("ravik-no-such-folder/ttyUSB9");
  EXPECT_FALSE(missing.port);
  EXPECT_EQ(missing.error, OpenError::NoSuchPort) << OpenResultText(missing, kEnglish);
}

TEST(PosixPort, OpenDiscardsBytesThatArrivedBefore) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  pty.Send({1, 2, 3, 4, 5, 6, 7, 8});
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);
  // Starts at a value that is not the expected one, so the zero must come from the call.
  uint32_t waiting = 99;
  ASSERT_TRUE(r.port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);

  // Had the earlier bytes survived, this read would return 1.
  pty.Send({0x42});
  uint8_t byte = 0;
  ASSERT_EQ(r.port->ReadExact(&byte, 1, 5s).status, IoStatus::Ok);
  EXPECT_EQ(byte, 0x42) << "only what came after the open is read";
}

TEST(PosixPort, CountsWaitingBytes) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);
  pty.Send({1, 2, 3, 4, 5});
  uint32_t waiting = 0;
  // Sent bytes may take a moment to reach the port's queue, so the count is polled; after that 5 -
  // 2 leaves 3, and the purge leaves 0.
  EXPECT_TRUE(Eventually([&] { return r.port->BytesWaiting(waiting) && waiting == 5; }));
  uint8_t two[2];
  ASSERT_EQ(r.port->ReadExact(two, 2, 1s).status, IoStatus::Ok);
  ASSERT_TRUE(r.port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 3u);
  r.port->PurgeInput();
  ASSERT_TRUE(r.port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST(PosixPort, BoundedReadOfBytesThatNeverComeEnds) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);
  pty.Send({0x11, 0x22});

  // Seven bytes are asked for and two come, so the read must use up its 200 ms and still report
  // the two.
  uint8_t buf[7] = {};
  const auto start = std::chrono::steady_clock::now();
  const auto rd = r.port->ReadExact(buf, sizeof buf, 200ms);
  EXPECT_EQ(rd.status, IoStatus::TimedOut);
  EXPECT_EQ(rd.count, 2u) << "what did arrive is kept";
  EXPECT_GE(std::chrono::steady_clock::now() - start, 200ms);
}

TEST(PosixPort, CancelEndsAReadInProgressAndEveryLaterCall) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath());
  ASSERT_TRUE(r.port);
  auto* port = r.port.get();

  // Tells only that the thread is running, not that the read has blocked; the cancel must end it
  // either way.
  std::promise<void> entered;
  auto reader = std::async(std::launch::async, [&] {
    uint8_t byte;
    entered.set_value();
    return port->ReadExact(&byte, 1, 60s);
  });
  entered.get_future().wait();
  port->Cancel();
  ASSERT_EQ(reader.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(reader.get().status, IoStatus::Cancelled);

  // Nothing stops this byte from being sent except the earlier cancel, which stays in force for
  // the port.
  const uint8_t byte = 0x55;
  EXPECT_EQ(port->WriteAll(&byte, 1, 1s).status, IoStatus::Cancelled);
  uint8_t in;
  EXPECT_EQ(port->ReadExact(&in, 1, 1s).status, IoStatus::Cancelled);
}

TEST(PosixPort, ReadAfterHangUpFails) {
  // Held by pointer so that the far end can be destroyed while the port stays open.
  auto pty = std::make_unique<PtyPair>();
  ASSERT_TRUE(pty->ok());
  auto r = ravik::serial::OpenUpdatePort(pty->slavePath());
  ASSERT_TRUE(r.port);
  pty.reset();  // the device end goes away
  uint8_t byte;
  // Failed and not TimedOut: the caller can tell a lost line from a silent device.
  EXPECT_EQ(r.port->ReadExact(&byte, 1, 5s).status, IoStatus::Failed);
}

// Through the port layer on a pseudo-terminal: a write at a slow line rate
// waits for the line, runs out at its bound, and ends at once on a cancel.
TEST(PosixPortPacing, WriteOnAPseudoTerminalWaitsForTheLine) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto r = ravik::serial::OpenUpdatePort(pty.slavePath(), 9600);
  ASSERT_TRUE(r.port) << OpenResultText(r, kEnglish);
  // With start and stop bits a byte takes 10 bits: 40960 bits at 9600 a second. The 200 ms bound
  // below covers only about 192 bytes of that.
  const std::vector<uint8_t> data(4096, 0x5A);  // 4.2 s at 9600 baud

  const auto bounded = r.port->WriteAll(data.data(), data.size(), 200ms);
  EXPECT_EQ(bounded.status, IoStatus::TimedOut);
  EXPECT_EQ(bounded.count, data.size()) << "all bytes reached the driver; the line had not caught up";

  // With an hour's bound, only the cancel can end this write in time.
  auto write = std::async(std::launch::async,
                          [&] { return r.port->WriteAll(data.data(), data.size(), std::chrono::hours(1)); });
  // Both writes are taken out here, 8192 bytes. Once they have arrived, the second write has
  // nothing left to hand over and is waiting only for the line, which is the wait the cancel must
  // end.
  ASSERT_EQ(pty.Receive(2 * data.size(), 10s).size(), 2 * data.size());
  r.port->Cancel();
  ASSERT_EQ(write.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(write.get().status, IoStatus::Cancelled);
}

}  // namespace
