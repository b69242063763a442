#pragma once

#include <string>
#include <vector>

#include "serial/port_list.h"

// What the Windows device installer holds about each COM port, and what the
// port list makes of it. The reading (SetupAPI) is Windows' own; the reading
// of its answers is plain text work, kept here so that it runs and is tested
// on every system.

namespace ravik::serial {

// One device of the Ports class (or with the COM port interface), as read.
struct ComPortRecord {
  std::string portName;  // the PortName value of the device's key: "COM3"
  // The device's instance id, then its parent's and grandparent's, as far as
  // there are any: "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000",
  // "USB\VID_0403&PID_6001\A50285BI".
  std::vector<std::string> instanceIds;
  std::vector<std::string> hardwareIds;  // SPDRP_HARDWAREID, first the most specific
  std::string friendlyName;              // SPDRP_FRIENDLYNAME: "USB Serial Port (COM3)"
  std::string manufacturer;              // SPDRP_MFG, the driver's maker: "FTDI"
  std::string description;               // SPDRP_DEVICEDESC: "USB Serial Port"
  std::string busDescription;            // the product string the device itself reported, "" when none
  std::string service;                   // SPDRP_SERVICE, the driver: "FTSER2K", "usbser", "Serial"
};

// Every COM port the device installer knows that is present now. Windows
// only (com_port_records_win32.cpp); nothing is opened.
std::vector<ComPortRecord> ReadComPortRecords();

// Fills in the port's kind, USB facts, friendly name and whether --all takes
// it, from its record; a port with no record (the system tells nothing, as
// under Wine) is of unknown kind and no adapter.
void DescribeFromRecord(ListedPort& port, const ComPortRecord* record);

// The record whose port name is `comName` ("COM3", any case), or null.
const ComPortRecord* RecordOfPort(const std::vector<ComPortRecord>& records, const std::string& comName);

// The COM names beyond COM24 that the records hold, in ascending order.
std::vector<std::string> ComNamesBeyondTheTable(const std::vector<ComPortRecord>& records);

}  // namespace ravik::serial
