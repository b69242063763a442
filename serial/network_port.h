#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "serial/port.h"

// Serial ports across the network: a serial server (ser2net, a terminal
// server, a board farm's exporter) puts a device's line on a TCP port, and the
// tool reaches it by a name of one of two forms:
//
//   rfc2217://HOST:PORT   Telnet with the Com Port Control Option (RFC 2217):
//                         the tool sets the line itself, as on a local port
//   socket://HOST:PORT    raw TCP: the bytes as they stand, the line set up by
//                         the server's own configuration
//
// HOST is a name, an IPv4 address or an IPv6 address in brackets
// ("[::1]:2000"). OpenUpdatePort opens such a name like any port; the engine
// above it never learns that its bytes cross a network.

namespace ravik::serial {

// How long the server may take to accept the connection, and then to agree
// on the Telnet options and every line setting. A server on a LAN answers in
// milliseconds; one at the far end of a VPN in a few hundred.
inline constexpr std::chrono::milliseconds kConnectTimeout{5000};
inline constexpr std::chrono::milliseconds kNegotiationTimeout{5000};
// A raw port has nothing to negotiate, so the only sign that the server gave
// its port to someone else is that it closes the connection at once (ser2net
// says why first). The open waits this long for that.
inline constexpr std::chrono::milliseconds kRawRefusalWait{500};

// True for a name of the form SCHEME://..., which is never a device path. The
// open says so when the scheme is not one of the two above.
bool IsNetworkPortName(const std::string& name);

struct NetworkAddress {
  enum class Kind { Rfc2217, Raw };
  Kind kind = Kind::Rfc2217;
  std::string host;  // without the brackets of an IPv6 address
  uint16_t port = 0;
};

// The address in a network port name; nothing when it is not one.
std::optional<NetworkAddress> ParseNetworkPortName(const std::string& name);

// Each thing the tool asks of an RFC 2217 server, for the fault that names it.
enum class NetworkSetting {
  None,
  Binary,          // TRANSMIT-BINARY, both ways
  SuppressGoAhead,
  ComPortOption,
  Baud,
  DataBits,        // 8
  Parity,          // none
  StopBits,        // one
  OutboundFlow,    // no flow control from the tool to the device
  InboundFlow,     // no flow control from the device to the tool
  Dtr,             // off
  Rts,             // off
};

// Why a network port did not open, and what was found.
struct NetworkFault {
  enum class Kind {
    BadName,            // not rfc2217://HOST:PORT or socket://HOST:PORT
    NoSuchHost,         // the host name does not resolve
    Refused,            // nothing listens there (the connection was refused)
    NoAnswer,           // the connection was not answered within kConnectTimeout
    Unreachable,        // the system could not connect for another reason: systemMessage
    PortBusy,           // the server gave its port to another user
    ServerClosed,       // the server closed the connection before the port was ready
    NoNegotiation,      // the server negotiated nothing within kNegotiationTimeout
    SettingRefused,     // the server refused `setting`, or answered something else
    SettingUnanswered,  // the server did not answer `setting` within kNegotiationTimeout
    TelnetServer,       // a raw port's server opened with Telnet negotiation: it wants rfc2217://
  };
  Kind kind = Kind::BadName;
  std::string address;        // the name as given
  NetworkSetting setting = NetworkSetting::None;
  uint32_t asked = 0;         // the value asked for `setting`, where it has one
  std::optional<uint32_t> answered;  // what the server answered instead
  std::string serverText;     // what the server said before it closed, as it came
};

// Opens and sets up the port across the network named `name` for an update:
// the line at `line.baud` (RFC 2217 only; a raw port keeps what its server
// set), 8N1, no flow control either way, DTR and RTS off, the server's
// receive queue purged. Writes are paced by the line's clock at the port's
// rate, as the queues behind the server cannot be seen. A failure has
// OpenDetail::Network and the NetworkFault.
OpenResult OpenNetworkPort(const std::string& name, const LineSettings& line);

}  // namespace ravik::serial
