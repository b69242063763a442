// What the port list makes of the Windows device installer's answers, fed in
// as recorded from real machines (ids, drivers, strings), and what --all
// takes of them. Plain text work: it runs on every system.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/port_list.h"
#include "serial/com_port_records.h"
#include "texts/texts.h"

namespace {

using ravik::serial::ComPortRecord;
using ravik::serial::ListedPort;
using ravik::serial::PortKind;

struct RecordCase {
  const char* name;
  ComPortRecord record;
  PortKind kind;
  bool adapter;
  const char* vendorId;
  const char* productId;
  const char* manufacturer;
  const char* product;
  const char* serial;
  int interfaceNumber;
};

// A port with no record at all is what Wine gives: its own rows below.
const RecordCase kRecordCases[] = {
    {"FtdiAdapter",
     {"COM3",
      {"FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", "USB\\VID_0403&PID_6001\\A50285BI",
       "USB\\ROOT_HUB30\\4&1B2C3D4E&0&0"},
      {"FTDIBUS\\COMPORT&VID_0403&PID_6001"},
      "USB Serial Port (COM3)",
      "FTDI",
      "USB Serial Port",
      "FT232R USB UART",
      "FTSER2K"},
     PortKind::UsbSerial, true, "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI", 0},
    // Windows' own CDC-ACM driver on a composite device: the serial number
    // is the parent's (not the hub's above), the maker Windows names is its
    // own.
    {"CdcAcmInterface",
     {"COM7",
      {"USB\\VID_2E8A&PID_000A&MI_00\\7&2A6E3C1&0&0000", "USB\\VID_2E8A&PID_000A\\E660583883724A32",
       "USB\\VID_05E3&PID_0626\\00000000A1B2"},  // the hub it is plugged into, with a serial of its own
      {"USB\\VID_2E8A&PID_000A&REV_0100&MI_00", "USB\\VID_2E8A&PID_000A&MI_00"},
      "USB Serial Device (COM7)",
      "Microsoft",
      "USB Serial Device",
      "Board CDC",
      "usbser"},
     PortKind::UsbModem, true, "2e8a", "000a", "", "Board CDC", "E660583883724A32", 0},
    // A device without a serial number: the system's made-up id is none.
    {"AdapterWithoutSerial",
     {"COM9",
      {"USB\\VID_1A86&PID_7523\\5&1F2E3D4C&0&2"},
      {"USB\\VID_1A86&PID_7523&REV_0264", "USB\\VID_1A86&PID_7523"},
      "USB-SERIAL CH340 (COM9)",
      "wch.cn",
      "USB-SERIAL CH340",
      "",
      "CH341SER_A64"},
     PortKind::UsbSerial, true, "1a86", "7523", "wch.cn", "USB-SERIAL CH340", "", -1},
    {"MachineUart",
     {"COM1",
      {"ACPI\\PNP0501\\1"},
      {"ACPI\\PNP0501", "*PNP0501"},
      "Communications Port (COM1)",
      "(Standard port types)",
      "Communications Port",
      "",
      "Serial"},
     PortKind::OnBoardUart, false, "", "", "", "", "", -1},
    {"BluetoothPort",
     {"COM4",
      // Its radio, a USB dongle, two levels up.
      {"BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&3A1B2C3D&0&000000000000_00000000",
       "BTH\\MS_BTHBRB\\6&2A8B3C4D&0&1", "USB\\VID_0A12&PID_0001\\5&1A2B3C4D&0&3"},
      {"BTHENUM\\{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0000"},
      "Standard Serial over Bluetooth link (COM4)",
      "Microsoft",
      "Standard Serial over Bluetooth link",
      "",
      "BTHMODEM"},
     PortKind::Other, false, "", "", "", "", "", -1},
};

class PortRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(PortRecords, GiveTheRowOfTheList) {
  const RecordCase& c = GetParam();
  ListedPort port;
  ravik::serial::DescribeFromRecord(port, &c.record);
  EXPECT_EQ(port.kind, c.kind);
  EXPECT_EQ(port.adapter, c.adapter);
  EXPECT_EQ(port.usb, c.adapter);
  EXPECT_EQ(port.usbFacts.vendorId, c.vendorId);
  EXPECT_EQ(port.usbFacts.productId, c.productId);
  EXPECT_EQ(port.usbFacts.manufacturer, c.manufacturer);
  EXPECT_EQ(port.usbFacts.product, c.product);
  EXPECT_EQ(port.usbFacts.serial, c.serial);
  EXPECT_EQ(port.usbFacts.interfaceNumber, c.interfaceNumber);
  EXPECT_EQ(port.friendlyName, c.record.friendlyName);
}

INSTANTIATE_TEST_SUITE_P(Windows, PortRecords, testing::ValuesIn(kRecordCases),
                         [](const auto& row) { return std::string(row.param.name); });

ListedPort Present(const std::string& name, const std::vector<ComPortRecord>& records) {
  ListedPort port;
  port.comName = port.name = port.finding.name = name;
  port.finding.present = true;
  ravik::serial::DescribeFromRecord(port, ravik::serial::RecordOfPort(records, name));
  return port;
}

std::vector<ComPortRecord> AllRecords() {
  std::vector<ComPortRecord> records;
  for (const RecordCase& c : kRecordCases) records.push_back(c.record);
  return records;
}

TEST(PortRecordsAll, TakesTheUsbAdaptersOnly) {
  const auto records = AllRecords();
  // COM5 opens but the system has no record of it.
  std::vector<ListedPort> ports;
  for (const char* name : {"COM1", "COM3", "COM4", "COM5", "COM7", "COM9"}) ports.push_back(Present(name, records));
  EXPECT_EQ(ports[3].kind, PortKind::Unknown);
  EXPECT_FALSE(ports[3].adapter);

  const auto choice = ravik::cli::ChooseAdaptersAmong(ports, ravik::texts::kEnglish);
  EXPECT_EQ(choice.names, (std::vector<std::string>{"COM3", "COM7", "COM9"}));
  EXPECT_NE(choice.passedOver.find("left out: COM1 (uart), COM4 (other), COM5 (unknown);"), std::string::npos)
      << choice.passedOver;
}

// Wine: ports that open, none the system tells anything about. --all takes
// none of them, the machine's own COM1 least of all.
TEST(PortRecordsAll, TakesNothingWhereTheSystemTellsNothing) {
  const std::vector<ComPortRecord> none;
  std::vector<ListedPort> ports;
  ports.push_back(Present("COM1", none));
  ports.push_back(Present("COM5", none));
  const auto choice = ravik::cli::ChooseAdaptersAmong(ports, ravik::texts::kEnglish);
  EXPECT_TRUE(choice.names.empty());
  EXPECT_NE(choice.passedOver.find("left out: COM1 (unknown), COM5 (unknown);"), std::string::npos)
      << choice.passedOver;
}

TEST(PortRecordsNames, MatchInAnyCaseAndListThoseBeyondTheTable) {
  std::vector<ComPortRecord> records(4);
  records[0].portName = "COM3";
  records[1].portName = "COM30";
  records[2].portName = "COM25";
  records[3].portName = "com30";  // a second device claiming a name: listed once
  EXPECT_EQ(ravik::serial::RecordOfPort(records, "com3"), &records[0]);
  EXPECT_EQ(ravik::serial::RecordOfPort(records, "COM4"), nullptr);
  EXPECT_EQ(ravik::serial::ComNamesBeyondTheTable(records), (std::vector<std::string>{"COM25", "COM30"}));
}

}  // namespace
