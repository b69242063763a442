// The device installer's records of the COM ports: what Device Manager shows
// under "Ports (COM & LPT)", and ports of other classes (a modem's, say) that
// offer the COM port interface. Read only; no port is opened.

#include "platform/win32_text.h"
// After windows.h. initguid.h makes this file define the GUIDs and property
// keys it names instead of expecting a library to.
#include <initguid.h>
#include <cfgmgr32.h>
#include <devguid.h>
#include <devpkey.h>
#include <setupapi.h>

#include <set>

#include "serial/com_port_records.h"

namespace ravik::serial {

namespace {

// Instance ids up from the port: its own, its parent's (FTDI's bus driver,
// a composite device) and its grandparent's (a composite device's port under
// FTDI's driver) carry what a USB device told about itself.
constexpr int kInstanceIdsUp = 3;

// GUID_DEVINTERFACE_COMPORT, which mingw-w64 declares only in a driver
// header (ntddser.h) that user programs cannot include.
constexpr GUID kComPortInterface{0x86e0d1e0, 0x8089, 0x11d0, {0x9c, 0xe4, 0x08, 0x00, 0x3e, 0x30, 0x1f, 0x73}};

std::string WideToUtf8(const wchar_t* text) { return win32::WideToUtf8(text, std::wcslen(text)); }

// A string or multi-string registry property; each string of a multi-string
// is one entry.
std::vector<std::string> StringsOf(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  DWORD type = 0;
  DWORD size = 0;
  ::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, nullptr, 0, &size);
  if (size == 0 || (type != REG_SZ && type != REG_MULTI_SZ)) return {};
  // Two wide characters more than asked, so that even an unterminated
  // answer ends in two nulls.
  std::vector<wchar_t> buffer(size / sizeof(wchar_t) + 2, L'\0');
  if (!::SetupDiGetDeviceRegistryPropertyW(set, &device, property, &type, reinterpret_cast<BYTE*>(buffer.data()),
                                           size, nullptr)) {
    return {};
  }
  std::vector<std::string> strings;
  for (const wchar_t* p = buffer.data(); *p != L'\0'; p += std::wcslen(p) + 1) {
    strings.push_back(WideToUtf8(p));
    if (type == REG_SZ) break;
  }
  return strings;
}

std::string StringOf(HDEVINFO set, SP_DEVINFO_DATA& device, DWORD property) {
  std::vector<std::string> strings = StringsOf(set, device, property);
  return strings.empty() ? std::string() : std::move(strings.front());
}

// The product string the device reported on its bus (a USB device's
// iProduct), which the driver's description often replaces with a generic
// "USB Serial Port".
std::string BusDescriptionOf(DEVINST instance) {
  DEVPROPTYPE type = 0;
  wchar_t text[256] = {};
  ULONG size = sizeof text - sizeof(wchar_t);
  if (::CM_Get_DevNode_PropertyW(instance, &DEVPKEY_Device_BusReportedDeviceDesc, &type,
                                 reinterpret_cast<BYTE*>(text), &size, 0) != CR_SUCCESS ||
      type != DEVPROP_TYPE_STRING) {
    return "";
  }
  return WideToUtf8(text);
}

std::string InstanceIdOf(DEVINST instance) {
  wchar_t id[MAX_DEVICE_ID_LEN + 1] = {};
  if (::CM_Get_Device_IDW(instance, id, MAX_DEVICE_ID_LEN, 0) != CR_SUCCESS) return "";
  return WideToUtf8(id);
}

// The PortName value under the device's own key: the COM name its driver
// took.
std::string PortNameOf(HDEVINFO set, SP_DEVINFO_DATA& device) {
  HKEY key = ::SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_QUERY_VALUE);
  if (key == INVALID_HANDLE_VALUE) return "";
  wchar_t name[64] = {};
  DWORD size = sizeof name - sizeof(wchar_t);
  DWORD type = 0;
  const LSTATUS read = ::RegQueryValueExW(key, L"PortName", nullptr, &type, reinterpret_cast<BYTE*>(name), &size);
  ::RegCloseKey(key);
  if (read != ERROR_SUCCESS || type != REG_SZ) return "";
  return WideToUtf8(name);
}

void ReadSet(const GUID* guid, DWORD flags, std::vector<ComPortRecord>& records, std::set<std::string>& seen) {
  HDEVINFO set = ::SetupDiGetClassDevsW(guid, nullptr, nullptr, flags | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) return;
  SP_DEVINFO_DATA device{};
  device.cbSize = sizeof device;
  for (DWORD i = 0; ::SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    ComPortRecord record;
    record.portName = PortNameOf(set, device);
    if (record.portName.empty()) continue;  // a parallel port of the class, or no COM name yet
    DEVINST instance = device.DevInst;
    for (int level = 0; level < kInstanceIdsUp; ++level) {
      const std::string id = InstanceIdOf(instance);
      if (id.empty()) break;
      record.instanceIds.push_back(id);
      // Only a USB device's own: a hub further up has a description too.
      if (record.busDescription.empty() && id.find("VID_") != std::string::npos) {
        record.busDescription = BusDescriptionOf(instance);
      }
      DEVINST parent = 0;
      if (::CM_Get_Parent(&parent, instance, 0) != CR_SUCCESS) break;
      instance = parent;
    }
    if (record.instanceIds.empty() || !seen.insert(record.instanceIds.front()).second) continue;
    record.hardwareIds = StringsOf(set, device, SPDRP_HARDWAREID);
    record.friendlyName = StringOf(set, device, SPDRP_FRIENDLYNAME);
    record.manufacturer = StringOf(set, device, SPDRP_MFG);
    record.description = StringOf(set, device, SPDRP_DEVICEDESC);
    record.service = StringOf(set, device, SPDRP_SERVICE);
    records.push_back(std::move(record));
  }
  ::SetupDiDestroyDeviceInfoList(set);
}

}  // namespace

std::vector<ComPortRecord> ReadComPortRecords() {
  std::vector<ComPortRecord> records;
  std::set<std::string> seen;  // instance ids: a port of the class that also offers the interface
  ReadSet(&GUID_DEVCLASS_PORTS, 0, records, seen);
  ReadSet(&kComPortInterface, DIGCF_DEVICEINTERFACE, records, seen);
  return records;
}

}  // namespace ravik::serial
