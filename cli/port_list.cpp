/*
 * Lists the serial ports for a person or as JSON lines, and picks out the adapters among them.
 * Both jobs start from serial::ListPorts with the paths of ListingPaths and go on only with ports
 * whose finding is usable. The listing prints its rows or JSON on standard output and its
 * explanations on standard error. The two printers get pointers into the listing, so that vector
 * must stay alive and unchanged until they return.
 */
#include "cli/port_list.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "cli/fault_text.h"
#include "cli/json_line.h"
#include "cli/output.h"
#include "serial/port_list.h"
#include "texts/cli_texts.h"

namespace ravik::cli {

using texts::PickUtf8;

namespace {

// Empty for a port that is not on USB, so that PrintRows shows the word for "none" instead of a
// lone colon.
std::string UsbId(const serial::ListedPort& port) {
  if (!port.usb) return "";
  return port.usbFacts.vendorId + ":" + port.usbFacts.productId;
}

// Builds the whole table first, headings included, because a column's width is known only once its
// longest cell has been seen.
void PrintRows(const std::vector<const serial::ListedPort*>& ports, uint8_t lang) {
  constexpr size_t kColumns = 8;
  const std::string none = PickUtf8(texts::kListNone, lang);
  // Cells are made printable before they are measured, so that the widths fit what is really
  // printed.
  auto cell = [&](const std::string& text) { return text.empty() ? none : Printable(text); };
  std::vector<std::array<std::string, kColumns>> table;
  table.push_back({PickUtf8(texts::kListColumnCom, lang), PickUtf8(texts::kListColumnDevice, lang),
                   PickUtf8(texts::kListColumnKind, lang), PickUtf8(texts::kListColumnUsbId, lang),
                   PickUtf8(texts::kListColumnManufacturer, lang), PickUtf8(texts::kListColumnProduct, lang),
                   PickUtf8(texts::kListColumnSerial, lang), PickUtf8(texts::kListColumnById, lang)});
  for (const serial::ListedPort* p : ports) {
    // The last column under the heading the system's words give it.
    const std::string& known = texts::kBuiltForWindows ? p->friendlyName : p->byIdLink;
    table.push_back({cell(p->comName), cell(p->device), serial::PortKindName(p->kind), cell(UsbId(*p)),
                     cell(p->usbFacts.manufacturer), cell(p->usbFacts.product), cell(p->usbFacts.serial),
                     cell(known)});
  }
  std::array<size_t, kColumns> width{};
  for (const auto& row : table) {
    for (size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], DisplayWidth(row[i]));
  }
  for (const auto& row : table) {
    std::string line;
    for (size_t i = 0; i < kColumns; ++i) {
      // The last column is not padded, so no line ends in filler spaces.
      line += i + 1 < kColumns ? PadRight(row[i], width[i]) + "  " : row[i];
    }
    PrintLine(stdout, line);
  }
}

// Values that are not known are written as null, not left out, so each line carries the same keys.
void PrintJson(const std::vector<const serial::ListedPort*>& ports) {
  for (const serial::ListedPort* p : ports) {
    JsonLine line;
    line.Add("v", kJsonVersion)
        .Add("t", SecondsSinceStart())
        .Add("port", p->name)
        .AddOrNull("com", p->comName)
        .Add("device", p->device)
        .Add("kind", serial::PortKindName(p->kind))
        .Add("adapter", p->adapter)
        .AddOrNull("vendor_id", p->usbFacts.vendorId)
        .AddOrNull("product_id", p->usbFacts.productId)
        .AddOrNull("manufacturer", p->usbFacts.manufacturer)
        .AddOrNull("product", p->usbFacts.product)
        .AddOrNull("serial", p->usbFacts.serial);
    // 0 is a valid interface number; only a negative one means that none is known.
    if (p->usbFacts.interfaceNumber >= 0) {
      line.Add("interface", p->usbFacts.interfaceNumber);
    } else {
      line.AddNull("interface");
    }
    line.AddOrNull("by_id", p->byIdLink).AddOrNull("friendly_name", p->friendlyName);
    PrintLine(stdout, line.Text());
  }
}

}  // namespace

int PrintPortList(const std::string& deviceDir, bool json, uint8_t lang) {
  const std::vector<serial::ListedPort> ports = serial::ListPorts(deviceDir, ListingPaths());
  std::vector<const serial::ListedPort*> usable;
  for (const serial::ListedPort& port : ports) {
    if (port.finding.usable()) {
      usable.push_back(&port);
    } else {
      // Goes to standard error, so that a program reading the rows or the JSON never meets it.
      ErrorLine(texts::Format(PickUtf8(texts::kPortNotListed, lang),
                              {Printable(port.name), OpenFailureLine(port.finding.result, lang)}));
    }
  }
  // Tests `ports`, not `usable`: when ports are there but none can be opened, the lines above have
  // already said why.
  if (ports.empty()) ErrorLine(texts::Format(PickUtf8(texts::kNoPortPresent, lang), {Printable(deviceDir)}));
  if (json) {
    PrintJson(usable);
  } else if (!usable.empty()) {
    // Without a usable port the headings are not printed alone.
    PrintRows(usable, lang);
  }
  return 0;
}

AdapterChoice ChooseAdapters(const std::string& deviceDir, uint8_t lang) {
  return ChooseAdaptersAmong(serial::ListPorts(deviceDir, ListingPaths()), lang);
}

AdapterChoice ChooseAdaptersAmong(const std::vector<serial::ListedPort>& ports, uint8_t lang) {
  AdapterChoice choice;
  std::string passedOver;
  for (const serial::ListedPort& port : ports) {
    if (!port.finding.usable()) continue;
    if (port.adapter) {
      choice.names.push_back(port.name);
    } else {
      // Gives "A (kind), B (kind)"; the separator goes in only before the second and later names.
      if (!passedOver.empty()) passedOver += ", ";
      passedOver += Printable(port.name) + " (" + serial::PortKindName(port.kind) + ")";
    }
  }
  if (!passedOver.empty()) choice.passedOver = texts::Format(PickUtf8(texts::kAllPassedOver, lang), {passedOver});
  return choice;
}

serial::SystemPaths ListingPaths() {
  serial::SystemPaths paths;
  const char* sys = std::getenv("RAVIK_SYS_DIR");
  // An empty variable counts as unset and leaves the default path in place.
  if (sys != nullptr && *sys != '\0') paths.sys = sys;
  return paths;
}

}  // namespace ravik::cli
