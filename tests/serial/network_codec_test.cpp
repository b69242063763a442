// What a port across the network is made of, without a network: the names
// and the Telnet codecs (libtelnet on Linux, ours on Windows, both to the same
// bytes). Built for Windows too.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "serial/network_port.h"
#include "serial/port.h"
#include "serial/port_address.h"
#include "serial/telnet_codec.h"

namespace ravik::serial {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- names

using Kind = PortAddress::Kind;
using Fault = AddressFault;

// The last three fields count only in rows without a fault; the others fill them with empty values
// that are not compared.
struct NameCase {
  const char* name;
  Fault fault;
  Kind kind;
  const char* host;
  uint16_t port;
};

class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, AreReadAsTheFormsSay) {
  const NameCase& c = GetParam();
  const ParsedPortAddress parsed = ParsePortAddress(c.name);
  EXPECT_EQ(parsed.fault, c.fault);
  // The name comes back as typed even when it is refused, so a message can still quote it.
  EXPECT_EQ(parsed.address.name, c.name);
  // After a fault the rest of the address is not looked at, and the parser is free to leave
  // anything there.
  if (c.fault != Fault::None) return;
  EXPECT_EQ(parsed.address.kind, c.kind);
  EXPECT_EQ(parsed.address.host, c.host);
  EXPECT_EQ(parsed.address.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, PortNames,
    ::testing::Values(
        NameCase{"rfc2217://127.0.0.1:2000", Fault::None, Kind::Rfc2217, "127.0.0.1", 2000},
        NameCase{"socket://lab-pi.local:4001", Fault::None, Kind::Raw, "lab-pi.local", 4001},
        NameCase{"RFC2217://host:1", Fault::None, Kind::Rfc2217, "host", 1},
        NameCase{"rfc2217://[::1]:65535", Fault::None, Kind::Rfc2217, "::1", 65535},
        NameCase{"socket://[fe80::1%eth0]:23", Fault::None, Kind::Raw, "fe80::1%eth0", 23},
        NameCase{"/dev/ttyUSB0", Fault::None, Kind::Device, "", 0},
        NameCase{"ttyS0", Fault::None, Kind::Device, "", 0},
        NameCase{"COM3", Fault::None, Kind::Com, "", 0},
        NameCase{"com12", Fault::None, Kind::Com, "", 0},
        NameCase{"COMX", Fault::None, Kind::Device, "", 0},
        NameCase{"://host:1", Fault::None, Kind::Device, "", 0},     // no scheme: a file's name
        NameCase{"rfc2217://", Fault::NoHost, {}, "", 0},
        NameCase{"rfc2217://:2000", Fault::NoHost, {}, "", 0},
        NameCase{"socket://:5000", Fault::NoHost, {}, "", 0},
        NameCase{"rfc2217://[]:2000", Fault::NoHost, {}, "", 0},
        NameCase{"rfc2217://host", Fault::NoPort, {}, "", 0},
        NameCase{"rfc2217://host:", Fault::NoPort, {}, "", 0},
        NameCase{"rfc2217://host:0", Fault::BadPort, {}, "", 0},
        NameCase{"rfc2217://host:65536", Fault::BadPort, {}, "", 0},
        NameCase{"rfc2217://host:99999", Fault::BadPort, {}, "", 0},
        NameCase{"rfc2217://host:20x0", Fault::BadPort, {}, "", 0},
        NameCase{"rfc2217://::1:2000", Fault::BadHost, {}, "", 0},   // IPv6 needs its brackets
        NameCase{"rfc2217://[::1:2000", Fault::BadHost, {}, "", 0},
        NameCase{"rfc2217://user@host:2000", Fault::BadHost, {}, "", 0},
        NameCase{"rfc2217://host:2000/", Fault::Trailing, {}, "", 0},
        NameCase{"rfc2217://host/", Fault::Trailing, {}, "", 0},
        NameCase{"socket://host:2000?timeout=3", Fault::Trailing, {}, "", 0},
        NameCase{"rfc2217://[::1]:7/x", Fault::Trailing, {}, "", 0},
        NameCase{"tcp://x:1", Fault::UnknownScheme, {}, "", 0},
        NameCase{"telnet://host:23", Fault::UnknownScheme, {}, "", 0}));

TEST(NetworkNames, AreNeverResolvedAsPaths) {
  // Both names contain slashes and neither starts with one, so they could pass for relative paths;
  // the device directory must not be put before them.
  EXPECT_EQ(ResolvePortPath("rfc2217://127.0.0.1:2000", kDefaultDeviceDir), "rfc2217://127.0.0.1:2000");
  EXPECT_EQ(ResolvePortPath("socket://[::1]:7", "/tmp/devices"), "socket://[::1]:7");
}

// ---- the Telnet codecs: libtelnet on Linux, ours on Windows; both to the same bytes

struct Events final : TelnetCodec::Handler {
  // Everything is appended, so it makes no difference in how many pieces a codec delivers its
  // bytes. A test that sends more than once clears `sent` in between.
  Bytes data, sent;
  std::vector<std::pair<uint8_t, uint8_t>> negotiations;
  std::vector<Bytes> subs;  // option first
  void OnData(const uint8_t* d, size_t n) override { data.insert(data.end(), d, d + n); }
  void OnNegotiation(uint8_t c, uint8_t o) override { negotiations.emplace_back(c, o); }
  void OnSubnegotiation(uint8_t o, const uint8_t* d, size_t n) override {
    // The bytes are copied, so the record does not depend on how long the codec keeps its buffer.
    Bytes s{o};
    s.insert(s.end(), d, d + n);
    subs.push_back(s);
  }
  void OnSend(const uint8_t* d, size_t n) override { sent.insert(sent.end(), d, d + n); }
};

enum class Codec { Platform, Own };

class TelnetCodecs : public ::testing::TestWithParam<Codec> {
 protected:
  // The codec reports to `e`, so each test declares its Events first and the codec is destroyed
  // before it.
  std::unique_ptr<TelnetCodec> Make(Events& e) {
    return GetParam() == Codec::Own ? MakeOwnTelnetCodec(e) : TelnetCodec::Create(e);
  }
};

TEST_P(TelnetCodecs, UndoTheFramingOfWhatTheServerSends) {
  Events e;
  auto codec = Make(e);
  // Data with IAC IAC, a negotiation, a NOP, a COM-PORT notification with a
  // doubled 0xFF inside, more data; fed one byte at a time, as TCP may cut it.
  const Bytes in = {0x41, 255, 255, 0x42, 255, 251, 1, 255, 241, 0x13, 255, 250, 44, 107, 255, 255, 255, 240, 0x11};
  // Single bytes force the codec to keep its state between calls: a 255 at the end of one call
  // means nothing until the next byte says whether it is data, a command or the end of a
  // subnegotiation.
  for (const uint8_t b : in) codec->Receive(&b, 1);
  // 255 255 becomes one 0xFF, while the pairs 255 251 and 255 241 leave nothing in the data. The
  // 0x11 after 255 240 shows that the codec has returned to plain data.
  EXPECT_EQ(e.data, (Bytes{0x41, 0xFF, 0x42, 0x13, 0x11}));
  ASSERT_EQ(e.negotiations.size(), 1u);
  EXPECT_EQ(e.negotiations[0], std::make_pair(telnet::kWill, uint8_t{1}));
  ASSERT_EQ(e.subs.size(), 1u);
  // Of 250 44 107 255 255 255 240, the first 255 pair is a data byte and 255 240 is the end, which
  // leaves 107 and 0xFF for option 44.
  EXPECT_EQ(e.subs[0], (Bytes{44, 107, 0xFF}));
}

TEST_P(TelnetCodecs, DoubleEvery0xFFTheyAreGiven) {
  Events e;
  auto codec = Make(e);
  const Bytes image = {0x11, 0xFF, 0x13, 0xFF, 0xFF};
  codec->SendData(image.data(), image.size());
  // Three of the five bytes are 0xFF, so eight go out. 0x11 and 0x13, the XON and XOFF characters,
  // pass unchanged.
  EXPECT_EQ(e.sent, (Bytes{0x11, 0xFF, 0xFF, 0x13, 0xFF, 0xFF, 0xFF, 0xFF}));
  e.sent.clear();
  const Bytes baud = {1, 0x00, 0x01, 0xC2, 0xFF};  // SET-BAUDRATE with a 0xFF byte in its value
  codec->SendSubnegotiation(44, baud.data(), baud.size());
  // Only the 0xFF inside the value is doubled; the 255 of the opening 255 250 and of the closing
  // 255 240 stays single, or the server would read it as data.
  EXPECT_EQ(e.sent, (Bytes{255, 250, 44, 1, 0x00, 0x01, 0xC2, 0xFF, 0xFF, 255, 240}));
  e.sent.clear();
  codec->SendNegotiation(telnet::kWill, 44);
  EXPECT_EQ(e.sent, (Bytes{255, 251, 44}));
}

// With no name function, the tests are numbered: /0 is Platform and /1 is Own.
INSTANTIATE_TEST_SUITE_P(Both, TelnetCodecs, ::testing::Values(Codec::Platform, Codec::Own));

}  // namespace
}  // namespace ravik::serial
