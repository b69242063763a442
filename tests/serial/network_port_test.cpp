// Ports across the network against servers of the tests' own: the names, the
// Telnet codecs, RFC 2217 negotiation and its refusals, the stream, and the
// faults of the connection. ser2net itself: network_ser2net_test.cpp.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "network_servers.h"
#include "serial/network_port.h"
#include "serial/port.h"
#include "serial/telnet_codec.h"
#include "texts/fault_texts.h"

namespace ravik::serial {
namespace {

using namespace std::chrono_literals;
using testing::Bytes;
using testing::ScriptedServer;
using testing::ServerScript;
using Clock = std::chrono::steady_clock;

// ---- opening against the scripted server

std::string EnglishText(const OpenResult& r) { return texts::OpenResultText(r, texts::kEnglish); }

TEST(NetworkOpen, AGoodServerGivesAPortThatCarriesBytesBothWays) {
  ServerScript script;
  // In the stream: notifications of the modem and line state, a doubled 0xFF,
  // the server asking to echo, a flow-control suspend and resume.
  script.afterPurge = {0x41, 255, 250, 44, 107, 0x30, 255, 240, 255, 255, 0x42, 255, 251, 1,
                       255, 250, 44, 106, 0x60, 255, 240, 255, 250, 44, 108, 255, 240,
                       255, 250, 44, 109, 255, 240, 0x13, 0x11};
  ScriptedServer server(script);
  OpenResult r = OpenUpdatePort(server.Name(), LineSettings{921600});
  ASSERT_TRUE(r.port) << EnglishText(r);

  uint8_t got[5] = {};
  const IoResult read = r.port->ReadExact(got, 5, 5000ms);
  ASSERT_EQ(read.status, IoStatus::Ok);
  EXPECT_EQ(Bytes(got, got + 5), (Bytes{0x41, 0xFF, 0x42, 0x13, 0x11}));
  uint32_t waiting = 99;
  ASSERT_TRUE(r.port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);  // nothing of the negotiation is left as data

  const Bytes image = {0x11, 0xFF, 0x13, 0x00};
  ASSERT_EQ(r.port->WriteAll(image.data(), image.size(), 5000ms).status, IoStatus::Ok);
  ASSERT_TRUE(server.WaitForData(image.size(), 5000ms));
  EXPECT_EQ(server.Data(), image);

  // What the tool asked, byte for byte: the rate in network order, 8 bits, no
  // parity, one stop bit, no flow control both ways, DTR and RTS off; the
  // server's echo refused.
  const Bytes raw = server.Raw();
  auto has = [&](const Bytes& seq) { return std::search(raw.begin(), raw.end(), seq.begin(), seq.end()) != raw.end(); };
  EXPECT_TRUE(has({255, 250, 44, 1, 0x00, 0x0E, 0x10, 0x00, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 2, 8, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 3, 1, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 4, 1, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 5, 1, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 5, 14, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 5, 8, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 5, 12, 255, 240}));
  EXPECT_TRUE(has({255, 250, 44, 12, 1, 255, 240}));
  EXPECT_TRUE(has({255, 254, 1}));  // DONT ECHO
  EXPECT_TRUE(has({255, 251, 0}) && has({255, 253, 0}) && has({255, 251, 3}) && has({255, 253, 3}));
}

TEST(NetworkOpen, AServerWithoutModemLinesIsTakenAsAPseudoTerminalIs) {
  ServerScript script;
  script.answerModemLines = false;  // as ser2net on a pseudo-terminal
  ScriptedServer server(script);
  const OpenResult r = OpenUpdatePort(server.Name(), LineSettings{});
  EXPECT_TRUE(r.port) << EnglishText(r);
}

struct RefusalCase {
  const char* what;
  ServerScript script;
  NetworkSetting setting;
  const char* words;  // in the English line
};

class NetworkRefusals : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(NetworkRefusals, FailTheOpenNamingTheSetting) {
  const RefusalCase& c = GetParam();
  ScriptedServer server(c.script);
  const OpenResult r = OpenUpdatePort(server.Name(), LineSettings{921600});
  ASSERT_FALSE(r.port);
  ASSERT_EQ(r.detail, OpenDetail::Network);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::SettingRefused);
  EXPECT_EQ(r.network->setting, c.setting);
  EXPECT_NE(EnglishText(r).find(c.words), std::string::npos) << EnglishText(r);
  EXPECT_NE(texts::OpenResultText(r, texts::kRussian).find(server.Name()), std::string::npos);
}

ServerScript Refusing(int option) {
  ServerScript s;
  s.refuseOption = option;
  return s;
}
ServerScript AnsweringBaud(uint32_t baud) {
  ServerScript s;
  s.baudAnswer = baud;
  return s;
}
ServerScript AnsweringControl(uint8_t asked, uint8_t answer) {
  ServerScript s;
  s.controlAnswers[asked] = answer;
  return s;
}
ServerScript AnsweringByte(uint8_t command, uint8_t answer) {
  ServerScript s;
  s.byteAnswers[command] = answer;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Settings, NetworkRefusals,
    ::testing::Values(
        RefusalCase{"rate", AnsweringBaud(115200), NetworkSetting::Baud,
                    "the server refused the rate (asked 921600, it answered 115200)"},
        RefusalCase{"com port", Refusing(44), NetworkSetting::ComPortOption, "COM-PORT-OPTION"},
        RefusalCase{"binary", Refusing(0), NetworkSetting::Binary, "TRANSMIT-BINARY"},
        RefusalCase{"go ahead", Refusing(3), NetworkSetting::SuppressGoAhead, "SUPPRESS-GO-AHEAD"},
        RefusalCase{"data bits", AnsweringByte(2, 7), NetworkSetting::DataBits, "8 data bits"},
        RefusalCase{"parity", AnsweringByte(3, 2), NetworkSetting::Parity, "no parity"},
        RefusalCase{"stop bits", AnsweringByte(4, 2), NetworkSetting::StopBits, "one stop bit"},
        RefusalCase{"xon/xoff", AnsweringControl(1, 2), NetworkSetting::OutboundFlow,
                    "no flow control towards the device"},
        RefusalCase{"rts/cts in", AnsweringControl(14, 16), NetworkSetting::InboundFlow,
                    "no flow control from the device"},
        RefusalCase{"dtr", AnsweringControl(8, 9), NetworkSetting::Dtr, "DTR off"},
        RefusalCase{"rts", AnsweringControl(12, 11), NetworkSetting::Rts, "RTS off"}),
    [](const auto& row) {
      std::string n = row.param.what;
      for (char& ch : n) ch = std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
      return n;
    });

TEST(NetworkOpen, AServerThatNegotiatesNothingFailsAfterFiveSeconds) {
  ServerScript script;
  script.negotiate = false;
  ScriptedServer server(script);
  const auto began = Clock::now();
  const OpenResult r = OpenUpdatePort(server.Name(), LineSettings{});
  const auto took = Clock::now() - began;
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::NoNegotiation);
  EXPECT_GE(took, 5000ms);
  EXPECT_LT(took, 8000ms);
  EXPECT_NE(EnglishText(r).find("negotiated nothing within 5 s"), std::string::npos) << EnglishText(r);
}

class BusyServers : public ::testing::TestWithParam<const char*> {};

TEST_P(BusyServers, AreRefusedWithTheirOwnWords) {
  ServerScript script;
  script.busyText = "Port already in use\r\n";
  ScriptedServer server(script);
  const OpenResult r = OpenUpdatePort(server.Name(GetParam()), LineSettings{});
  ASSERT_FALSE(r.port);
  EXPECT_EQ(r.error, OpenError::Busy);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::PortBusy);
  EXPECT_NE(EnglishText(r).find("the server's port is busy: another user has it (the server said: \"Port "
                                "already in use\")"),
            std::string::npos)
      << EnglishText(r);
  EXPECT_NE(texts::OpenResultText(r, texts::kRussian).find("порт сервера занят"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Kinds, BusyServers, ::testing::Values("rfc2217", "socket"));

TEST(NetworkOpen, NothingListeningIsARefusedConnection) {
  const uint16_t port = testing::FreeTcpPort();
  const OpenResult r = OpenUpdatePort("socket://127.0.0.1:" + std::to_string(port), LineSettings{});
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::Refused);
  EXPECT_EQ(r.error, OpenError::NoSuchPort);
  EXPECT_NE(EnglishText(r).find("connection refused"), std::string::npos) << EnglishText(r);
}

TEST(NetworkOpen, ANameThatDoesNotResolveIsNoSuchHost) {
  // .invalid never resolves (RFC 6761), with or without a name server.
  const OpenResult r = OpenUpdatePort("rfc2217://no-such-board.invalid:2000", LineSettings{});
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::NoSuchHost);
  EXPECT_NE(EnglishText(r).find("no such host: no-such-board.invalid"), std::string::npos) << EnglishText(r);
  EXPECT_NE(texts::OpenResultText(r, texts::kRussian).find("нет такого узла"), std::string::npos);
}

TEST(NetworkOpen, AConnectionNobodyAnswersFailsAfterFiveSeconds) {
  // A listener whose queue of connections is full drops further handshakes,
  // as a host behind a firewall that drops them does.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  ASSERT_EQ(::listen(listener, 0), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 3; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  const auto began = Clock::now();
  const OpenResult r = OpenUpdatePort("socket://127.0.0.1:" + std::to_string(ntohs(a.sin_port)), LineSettings{});
  const auto took = Clock::now() - began;
  for (const int f : fillers) ::close(f);
  ::close(listener);
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::NoAnswer);
  EXPECT_GE(took, 5000ms);
  EXPECT_LT(took, 8000ms);
  EXPECT_NE(EnglishText(r).find("no answer to the connection within 5 s"), std::string::npos) << EnglishText(r);
}

TEST(NetworkOpen, AnUnknownSchemeSaysWhichFormsThereAre) {
  const OpenResult r = OpenUpdatePort("telnet://127.0.0.1:23", LineSettings{});
  ASSERT_FALSE(r.port);
  EXPECT_NE(EnglishText(r).find("give rfc2217://HOST:PORT or socket://HOST:PORT"), std::string::npos);
}

// ---- the port's operations

TEST(NetworkPortOperations, CancelEndsAWaitAtOnce) {
  ScriptedServer server(ServerScript{});
  OpenResult r = OpenUpdatePort(server.Name(), LineSettings{});
  ASSERT_TRUE(r.port) << EnglishText(r);
  SerialPort& port = *r.port;
  std::thread canceller([&] {
    std::this_thread::sleep_for(200ms);
    port.Cancel();
  });
  const auto began = Clock::now();
  const IoStatus waited = port.WaitForInput(10000ms);
  const auto took = Clock::now() - began;
  canceller.join();
  EXPECT_EQ(waited, IoStatus::Cancelled);
  EXPECT_LT(took, 2000ms);
  uint8_t b = 0;
  EXPECT_EQ(port.ReadExact(&b, 1, 1000ms).status, IoStatus::Cancelled);
}

class LostConnections : public ::testing::TestWithParam<const char*> {};

TEST_P(LostConnections, FailTheNextWriteAndReadButKeepWhatCameBefore) {
  ScriptedServer server(ServerScript{});
  OpenResult r = OpenUpdatePort(server.Name(GetParam()), LineSettings{});
  ASSERT_TRUE(r.port) << EnglishText(r);
  server.Send({0x13});
  uint8_t b = 0;
  ASSERT_EQ(r.port->ReadExact(&b, 1, 5000ms).status, IoStatus::Ok);
  server.Send({0x11});
  server.Drop();
  // The byte sent before the end is still read; then the end is a failure,
  // never a time-out.
  ASSERT_EQ(r.port->WaitForInput(5000ms), IoStatus::Ok);
  ASSERT_EQ(r.port->ReadExact(&b, 1, 5000ms).status, IoStatus::Ok);
  EXPECT_EQ(b, 0x11);
  const auto began = Clock::now();
  EXPECT_EQ(r.port->WaitForInput(5000ms), IoStatus::Failed);
  EXPECT_LT(Clock::now() - began, 1000ms);
  uint32_t waiting = 1;
  EXPECT_TRUE(r.port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
  const uint8_t chunk[64] = {};
  EXPECT_EQ(r.port->WriteAll(chunk, sizeof chunk, 5000ms).status, IoStatus::Failed);
  EXPECT_EQ(r.port->ReadExact(&b, 1, 5000ms).status, IoStatus::Failed);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LostConnections, ::testing::Values("rfc2217", "socket"));

// A server that asks the tool to suspend gets nothing, data or Telnet
// answers, until it resumes: not from a write, nor from the looks for input
// that come between writes. A write that gives up meanwhile takes its bytes
// back, so that they never reach the device after it said they did not.
TEST(NetworkPortOperations, ASuspendHoldsEveryByteUntilTheServerResumes) {
  ServerScript script;
  // FLOWCONTROL-SUSPEND, then a device byte that shows it has been read.
  script.afterPurge = {255, 250, 44, 108, 255, 240, 0x41};
  ScriptedServer server(script);
  OpenResult r = OpenUpdatePort(server.Name(), LineSettings{});
  ASSERT_TRUE(r.port) << EnglishText(r);
  uint8_t b = 0;
  ASSERT_EQ(r.port->ReadExact(&b, 1, 5000ms).status, IoStatus::Ok);
  ASSERT_EQ(b, 0x41);
  const size_t rawBefore = server.Raw().size();

  const Bytes held = {1, 2, 3, 4};
  const IoResult w = r.port->WriteAll(held.data(), held.size(), 300ms);
  EXPECT_EQ(w.status, IoStatus::TimedOut);
  EXPECT_EQ(w.count, 0u);
  server.Send({255, 253, 1});  // DO ECHO: its refusal waits as well
  server.Send({0x42});
  ASSERT_EQ(r.port->ReadExact(&b, 1, 5000ms).status, IoStatus::Ok);
  uint32_t waiting = 0;
  ASSERT_TRUE(r.port->BytesWaiting(waiting));

  server.Send({255, 250, 44, 109, 255, 240});  // FLOWCONTROL-RESUME
  const Bytes after = {5, 6, 7};
  ASSERT_EQ(r.port->WriteAll(after.data(), after.size(), 5000ms).status, IoStatus::Ok);
  ASSERT_TRUE(server.WaitForData(after.size(), 5000ms));
  EXPECT_EQ(server.Data(), after);
  // Everything the server got after its suspend came after its resume: the
  // refusal of the echo first, then the data.
  const Bytes raw = server.Raw();
  EXPECT_EQ(Bytes(raw.begin() + static_cast<std::ptrdiff_t>(rawBefore), raw.end()),
            (Bytes{255, 252, 1, 5, 6, 7}));
}

TEST(NetworkPortOperations, WritesArePacedByTheLinesClockAtThePortsRate) {
  ScriptedServer server(ServerScript{});
  OpenResult r = OpenUpdatePort(server.Name(), LineSettings{9600});
  ASSERT_TRUE(r.port) << EnglishText(r);
  // 20 chunks of 64 bytes at 9600 baud, 960 bytes a second: 1280 bytes take
  // 1.33 s on the line, and the writes may finish one chunk (67 ms) early.
  const uint8_t chunk[64] = {};
  const auto began = Clock::now();
  for (int i = 0; i < 20; ++i) ASSERT_EQ(r.port->WriteAll(chunk, sizeof chunk, 5000ms).status, IoStatus::Ok);
  const auto took = Clock::now() - began;
  EXPECT_GE(took, 1260ms);
  EXPECT_LT(took, 3000ms);
}

}  // namespace
}  // namespace ravik::serial
