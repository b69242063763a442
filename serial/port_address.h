#pragma once

#include <cstdint>
#include <string>

// What a port name names, read once where the name comes in (the command
// line's arguments, the window's list) and handed in this form to every layer
// below, so that none of them looks at the string again:
//
//   COMn                  a COM number (COM0 is ttyUSB0 on Linux, \\.\COMn on Windows)
//   any other name        a local serial port: a device name or path
//   rfc2217://HOST:PORT   a serial server speaking Telnet with the Com Port
//                         Control Option (RFC 2217): the tool sets the line
//   socket://HOST:PORT    a raw TCP port: the bytes as they stand, the line set
//                         by the server's own configuration
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets ("[::1]").

namespace ravik::serial {

struct PortAddress {
  enum class Kind { Com, Device, Rfc2217, Raw };
  Kind kind = Kind::Device;
  std::string name;          // as given
  uint32_t comNumber = 0;    // Com
  std::string host;          // network kinds: without the brackets of an IPv6 address
  uint16_t port = 0;         // network kinds

  bool Network() const { return kind == Kind::Rfc2217 || kind == Kind::Raw; }
  // HOST:PORT as a user writes it: an IPv6 address in brackets.
  std::string HostAndPort() const;
};

// What is wrong with a name of the form SCHEME://..., which is never a
// device's name.
enum class AddressFault {
  None,
  UnknownScheme,  // a scheme other than rfc2217 and socket
  NoHost,         // nothing before the port: "rfc2217://", "socket://:5000"
  BadHost,        // a host with characters no host has, or an IPv6 bracket left open
  NoPort,         // no ":PORT": "rfc2217://host"
  BadPort,        // the port is not a number from 1 to 65535
  Trailing,       // something after the port: a path ("/"), options ("?..."), a fragment
};

struct ParsedPortAddress {
  PortAddress address;
  AddressFault fault = AddressFault::None;
  explicit operator bool() const { return fault == AddressFault::None; }
};

// True for a name of the form SCHEME://..., well formed or not.
bool IsNetworkPortName(const std::string& name);

// The address `name` stands for, or the fault of a network name that is
// malformed. Every name that is not SCHEME://... is a local port.
ParsedPortAddress ParsePortAddress(const std::string& name);

}  // namespace ravik::serial
