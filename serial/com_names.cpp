/*
 * Parses COM names into numbers, turns numbers into kernel device names through kComTable, and
 * asks sysfs whether a UART is behind a device. The functions share no mutable state.
 */
#include "serial/com_names.h"

#include <fstream>

namespace ravik::serial {

std::optional<int> ComNumber(const std::string& name) {
  // Eight characters leave at most five digits, so n stays within 99999 and cannot overflow.
  if (name.size() < 4 || name.size() > 8 || name.compare(0, 3, "COM") != 0) return std::nullopt;
  // "COM0" passes, "COM07" does not.
  if (name[3] == '0' && name.size() > 4) return std::nullopt;
  int n = 0;
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return std::nullopt;
    n = n * 10 + (name[i] - '0');
  }
  return n;
}

std::optional<std::string> KernelNameForCom(int n) {
  for (const ComRange& row : kComTable) {
    if (n >= row.firstCom && n < row.firstCom + row.count) {
      return std::string(row.kernelPrefix) + std::to_string(n - row.firstCom);
    }
  }
  return std::nullopt;
}

bool UartPresent(const std::string& kernelName, const SystemPaths& sys) {
  std::ifstream in(sys.sys + "/class/tty/" + kernelName + "/type");
  int type = -1;
  if (!(in >> type)) return true;  // no such attribute: not a UART driver's device
  return type != 0;
}

}  // namespace ravik::serial
