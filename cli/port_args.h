#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "serial/port_address.h"
#include "texts/texts.h"

// What the user named as ports, before any port is touched.

namespace ravik::cli {

// What a port name means on the command line, as a shell user expects it:
// a name with a path separator (./COM0, ../dev/x, /dev/ttyUSB0) is a path
// from the current folder; COMn in any case and every other bare name go
// under the device folder; network names stay as they are.
std::string ResolvePortName(const std::string& name, const std::string& deviceDir);

// A name for a message: at most `most` characters, the middle left out
// ("/dev/serial/by-id/usb-FTDI...A50285BI-if00-port0") so that both ends,
// which tell names apart, stay.
std::string ShortenMiddle(std::string_view text, size_t most = 64);

// The same for a name shown among others that begin with the same `shared`
// characters: the cut falls in that shared beginning, so that what tells the
// names apart stays (two by-id links that differ in one letter of a serial
// number stay two names). Where that does not fit, as ShortenMiddle.
std::string ShortenDistinct(std::string_view text, size_t shared, size_t most);

// How many characters all `names` begin with alike; 0 for fewer than two.
size_t SharedBeginning(const std::vector<std::string>& names);

// A port argument that cannot be a port: what is wrong, to refuse the whole
// command line before any byte goes out.
struct PortArgumentProblem {
  const texts::BilingualText* text = nullptr;  // null: nothing wrong
  std::string shown;                            // the argument as it may be printed
  explicit operator bool() const { return text != nullptr; }
};

// Looks at every port argument: an empty name, a malformed network name
// (what is wrong with it), a regular file (the image
// given twice, or a glob that matched two images), or a folder, under the
// device folder or, for a bare name with nothing of that name under the
// device folder, in the current one (COMn excepted: always a port's name).
// A port that is merely missing or busy is no problem here: the update says so.
PortArgumentProblem CheckPortArguments(const std::vector<std::string>& names, const std::string& deviceDir);

}  // namespace ravik::cli
