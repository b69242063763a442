// The port list as a machine with two adapters of one kind, a CDC-ACM board
// beyond the COM table, an on-board UART and a pseudo-terminal shows it: each
// port with what sysfs tells about it, and only the USB adapters taken by
// --all. Every node is a link to a harmless device (/dev/null and the like)
// that a made-up sysfs files as a serial port, so no privilege is needed.

#include "serial/port_list.h"

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/posix_port.h"
#include "texts/fault_texts.h"
#include "system_fixture.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace fs = std::filesystem;
using ravik::serial::ListedPort;
using ravik::serial::PortKind;

namespace {

// The two FTDI adapters agree in vendor, product and text, and differ in bus path and serial
// number alone, so a listing that told ports apart by vendor and product id would mix them up.
const FakeUsbDevice kFirstFtdi{"1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
const FakeUsbDevice kSecondFtdi{"1-3", "0403", "6001", "FTDI", "FT232R USB UART", "A7031KQZ"};
const FakeUsbDevice kPico{"1-4", "2e8a", "000a", "Raspberry Pi", "Pico", "E6614103E7"};

class PortListWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(pty_.ok());
    // A dangling link would make the list shorter for a reason that has nothing to do with the
    // code under test, so a system without one of these nodes skips.
    for (const char* node : {"/dev/null", "/dev/zero", "/dev/full", "/dev/random", "/dev/urandom"}) {
      if (!fs::exists(node)) GTEST_SKIP() << node << " is missing here";
    }
    Node("ttyUSB0", "/dev/null");
    // The numbers must be those of the link's target: /dev/null is character device 1:3 on Linux,
    // and the fixture files the tty under dev/char/1:3. With a wrong pair, a lookup by device
    // number would find no sysfs entry.
    FakeSysfsUsbTty(sys_, 1, 3, "ttyUSB0", kFirstFtdi);
    Node("ttyUSB1", "/dev/zero");
    FakeSysfsUsbTty(sys_, 1, 5, "ttyUSB1", kSecondFtdi);
    Node("ttyACM12", "/dev/full");
    // A name that does not start with ttyUSB gets no port directory between interface and tty, so
    // this entry covers the shorter sysfs path of CDC-ACM devices.
    FakeSysfsUsbTty(sys_, 1, 7, "ttyACM12", kPico, 0);
    Node("ttyS0", "/dev/random");
    FakeSysfsTty(sys_, 1, 8, "ttyS0", "4");
    Node("ttyS1", "/dev/urandom");  // the driver's placeholder: no UART fitted
    FakeSysfsTty(sys_, 1, 9, "ttyS1", "0");
    // The made-up sysfs gets no entry for this terminal, and the list is expected to report the
    // link's target as the device, not the COM5 link.
    fs::create_symlink(pty_.slavePath(), dev_ / "COM5");
    fs::create_directories(dev_.path() / "serial/by-id");
    // The target is relative to serial/by-id, so two steps up lead back to the device folder. The
    // Pico gets no such link, which is why its row expects an empty byId.
    fs::create_symlink("../../ttyUSB0", dev_ / "serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    fs::create_symlink("../../ttyUSB1", dev_ / "serial/by-id/usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0");
    // Both folders stay empty, so a search through these paths meets no process holding a port and
    // no lock file.
    fs::create_directories(sys_.path() / "proc");
    fs::create_directories(sys_.path() / "locks");
    paths_.sys = sys_.path().string();
    paths_.proc = sys_ / "proc";
    paths_.lockDir = sys_ / "locks";
  }

  void Node(const std::string& name, const char* target) { fs::create_symlink(target, dev_ / name); }

  TempDir dev_;
  TempDir sys_;
  // Must stay open for the whole test: the slave that COM5 points to goes away with its master.
  PtyPair pty_;
  ravik::serial::SystemPaths paths_;
};

struct Expected {
  std::string com;
  std::string device;
  PortKind kind;
  const char* usbId;  // "vendor:product", "" for none
  const char* serial;
  std::string byId;
  bool adapter;
};

// Rows are compared by index, so the order is part of the contract: ports with a COM name by
// rising number, then the one without. ttyS0 comes out as COM20, and ttyS1 has no row because its
// UART type is 0.
TEST_F(PortListWorld, EachPortWithWhatTheSystemTellsAndOnlyAdaptersForAll) {
  const std::string d = dev_.path().string();
  const std::vector<Expected> expected = {
      {"COM0", d + "/ttyUSB0", PortKind::UsbSerial, "0403:6001", "A50285BI",
       d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", true},
      {"COM1", d + "/ttyUSB1", PortKind::UsbSerial, "0403:6001", "A7031KQZ",
       d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0", true},
      {"COM5", pty_.slavePath(), PortKind::PseudoTerminal, "", "", "", false},
      {"COM20", d + "/ttyS0", PortKind::OnBoardUart, "", "", "", false},
      {"", d + "/ttyACM12", PortKind::UsbModem, "2e8a:000a", "E6614103E7", "", true},
  };
  const std::vector<ListedPort> ports = ravik::serial::ListPorts(d, paths_);
  // Stops here on a wrong count, since the loop and the fixed indexes 1 and 4 below would
  // otherwise read past the end.
  ASSERT_EQ(ports.size(), expected.size());
  for (size_t i = 0; i < ports.size(); ++i) {
    const ListedPort& p = ports[i];
    const Expected& e = expected[i];
    SCOPED_TRACE(e.device);
    EXPECT_EQ(p.comName, e.com);
    EXPECT_EQ(p.device, e.device);
    EXPECT_EQ(p.kind, e.kind);
    EXPECT_EQ(p.usb ? p.usbFacts.vendorId + ":" + p.usbFacts.productId : "", e.usbId);
    EXPECT_EQ(p.usbFacts.serial, e.serial);
    EXPECT_EQ(p.byIdLink, e.byId);
    EXPECT_EQ(p.adapter, e.adapter);
    EXPECT_TRUE(p.finding.usable()) << OpenResultText(p.finding.result, kEnglish);
  }
  EXPECT_EQ(ports[1].usbFacts.manufacturer, "FTDI");
  EXPECT_EQ(ports[1].usbFacts.product, "FT232R USB UART");
  EXPECT_EQ(ports[1].usbFacts.interfaceNumber, 0);
  EXPECT_EQ(ports[4].usbFacts.manufacturer, "Raspberry Pi");
  EXPECT_EQ(ports[4].usbFacts.product, "Pico");
  EXPECT_EQ(ports[4].name, d + "/ttyACM12") << "picked by its device beyond the COM table";
}

TEST_F(PortListWorld, PortsBeyondTheTableAreListedOnceUnderTheirLinuxNames) {
  PtyPair other;
  ASSERT_TRUE(other.ok());
  // This second terminal is a port of its own and gets a row under its device path, whereas
  // ttyACM10 leads to the terminal already listed as COM5 and must add none.
  fs::create_symlink(other.slavePath(), dev_ / "ttyUSB10");
  fs::create_symlink(pty_.slavePath(), dev_ / "ttyACM10");  // COM5's port once more
  const std::string d = dev_.path().string();
  std::vector<std::string> names;
  for (const ListedPort& p : ravik::serial::ListPorts(d, paths_)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"COM0", "COM1", "COM5", "COM20", d + "/ttyUSB10", d + "/ttyACM12"}));
}

}  // namespace
