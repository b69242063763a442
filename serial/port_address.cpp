/*
 * Splits a port name into a PortAddress by its text alone, with no lookup of a host or device.
 * ParsePortAddress first asks IsNetworkPortName whether the name has a scheme; without one it
 * becomes Com or Device and cannot fail. With one, kSchemes gives the kind, and ReadHostAndPort
 * takes the host and leaves the port to ReadPort. The first fault found ends the reading, and
 * fields filled before it stay filled, so a caller must check the fault before using the address.
 */
#include "serial/port_address.h"

#include <algorithm>
#include <cctype>
#include <string_view>

namespace ravik::serial {

namespace {

// Every scheme a port name may have, and the backend kind it names.
struct Scheme {
  std::string_view name;
  PortAddress::Kind kind;
};
constexpr Scheme kSchemes[] = {
    {"rfc2217", PortAddress::Kind::Rfc2217},
    {"socket", PortAddress::Kind::Raw},
};

std::string Lower(std::string_view text) {
  std::string out(text);
  // tolower is undefined for a negative char, so bytes above 127 are made unsigned first.
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

bool AllDigits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "COM" in any case followed by digits only.
bool ReadComNumber(std::string_view name, uint32_t& number) {
  // These lengths leave one to nine digits, so "COM" alone is no COM number. Leading zeros pass:
  // "com007" gives 7.
  if (name.size() < 4 || name.size() > 12 || Lower(name.substr(0, 3)) != "com") return false;
  const std::string_view digits = name.substr(3);
  if (!AllDigits(digits)) return false;
  uint64_t value = 0;
  for (const char c : digits) value = value * 10 + static_cast<uint64_t>(c - '0');
  if (value > UINT32_MAX) return false;
  number = static_cast<uint32_t>(value);
  return true;
}

AddressFault ReadPort(std::string_view text, uint16_t& port) {
  if (text.empty()) return AddressFault::NoPort;
  // The first character that is no digit decides the fault: "5000/x" is Trailing, but "50a" and
  // "/x" are BadPort.
  const size_t end = text.find_first_not_of("0123456789");
  if (end == 0) return AddressFault::BadPort;
  if (end != std::string_view::npos) {
    const char next = text[end];
    return next == '/' || next == '?' || next == '#' ? AddressFault::Trailing : AddressFault::BadPort;
  }
  // Checked before the sum so that value cannot overflow; it also refuses "000080", while "00080"
  // gives 80.
  if (text.size() > 5) return AddressFault::BadPort;
  uint32_t value = 0;
  for (const char c : text) value = value * 10 + static_cast<uint32_t>(c - '0');
  if (value == 0 || value > 65535) return AddressFault::BadPort;
  port = static_cast<uint16_t>(value);
  return AddressFault::None;
}

bool HostCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_';
}

// HOST:PORT after the scheme.
AddressFault ReadHostAndPort(std::string_view rest, PortAddress& a) {
  std::string_view portText;
  bool hasPort = false;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string_view::npos) return AddressFault::BadHost;
    // For "[::1]:5000", close is 4, the host is "::1" and `after` is ":5000".
    a.host = std::string(rest.substr(1, close - 1));
    const std::string_view host = a.host;
    if (host.empty()) return AddressFault::NoHost;
    if (!std::all_of(host.begin(), host.end(), [](char c) {
          // a zone after '%' is an interface's name
          return std::isalnum(static_cast<unsigned char>(c)) || c == ':' || c == '.' || c == '%' || c == '-';
        })) {
      return AddressFault::BadHost;
    }
    const std::string_view after = rest.substr(close + 1);
    if (!after.empty() && after.front() == ':') {
      hasPort = true;
      portText = after.substr(1);
    } else if (!after.empty()) {
      return after.front() == '/' || after.front() == '?' || after.front() == '#' ? AddressFault::Trailing
                                                                                   : AddressFault::BadHost;
    }
  } else {
    // Colons are counted only ahead of a path, query or fragment, so "host:1/a:b" passes here and
    // ends as Trailing, not BadHost.
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    if (std::count(authority.begin(), authority.end(), ':') > 1) return AddressFault::BadHost;  // IPv6 needs brackets
    const size_t hostEnd = rest.find_first_of(":/?#");
    a.host = std::string(rest.substr(0, hostEnd));
    if (a.host.empty()) return AddressFault::NoHost;
    if (!std::all_of(a.host.begin(), a.host.end(), HostCharacter)) return AddressFault::BadHost;
    if (hostEnd != std::string_view::npos) {
      if (rest[hostEnd] != ':') return AddressFault::Trailing;
      hasPort = true;
      portText = rest.substr(hostEnd + 1);
    }
  }
  if (!hasPort) return AddressFault::NoPort;
  return ReadPort(portText, a.port);
}

}  // namespace

std::string PortAddress::HostAndPort() const {
  // ReadHostAndPort accepts a colon only in a bracketed host, so a colon here is enough to put the
  // brackets back.
  const bool ipv6 = host.find(':') != std::string::npos;
  return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

bool IsNetworkPortName(const std::string& name) {
  const size_t sep = name.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

ParsedPortAddress ParsePortAddress(const std::string& name) {
  ParsedPortAddress r;
  PortAddress& a = r.address;
  a.name = name;
  if (!IsNetworkPortName(name)) {
    // ReadComNumber writes comNumber only when it succeeds, so a Device keeps 0.
    a.kind = ReadComNumber(name, a.comNumber) ? PortAddress::Kind::Com : PortAddress::Kind::Device;
    return r;
  }
  const size_t sep = name.find("://");
  const std::string scheme = Lower(std::string_view(name).substr(0, sep));
  const auto known = std::find_if(std::begin(kSchemes), std::end(kSchemes),
                                  [&](const Scheme& s) { return s.name == scheme; });
  if (known == std::end(kSchemes)) {
    r.fault = AddressFault::UnknownScheme;
    return r;
  }
  a.kind = known->kind;
  r.fault = ReadHostAndPort(std::string_view(name).substr(sep + 3), a);
  return r;
}

}  // namespace ravik::serial
