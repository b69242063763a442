/*
 * Gives each port kind its fixed word for output.
 */
#include "serial/port_list.h"

namespace ravik::serial {

const char* PortKindName(PortKind kind) {
  switch (kind) {
    case PortKind::UsbSerial: return "usb-serial";
    case PortKind::UsbModem: return "cdc-acm";
    case PortKind::OnBoardUart: return "uart";
    case PortKind::PseudoTerminal: return "pty";
    case PortKind::Other: return "other";
    // Leaves the switch to share the final return with values outside the enum.
    case PortKind::Unknown: break;
  }
  return "unknown";
}

}  // namespace ravik::serial
