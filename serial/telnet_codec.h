#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// The Telnet layer of an RFC 2217 port, as a plain codec: bytes from the
// server go in and come out as data, option negotiations and
// subnegotiations; data and commands for the server go in and come out as
// the bytes to send, with every 0xFF of the data doubled. Which options are
// wanted is decided above it (network_port.cpp), the same on every platform.
//
// On Linux the codec is Debian's libtelnet in its proxy mode (it passes
// negotiations through untouched); elsewhere a small one of our own
// (telnet_codec_own.cpp), which the tests also hold to the same bytes.

namespace ravik::serial {

namespace telnet {
inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kDont = 254;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kSe = 240;

inline constexpr uint8_t kBinary = 0;           // RFC 856
inline constexpr uint8_t kEcho = 1;             // RFC 857
inline constexpr uint8_t kSuppressGoAhead = 3;  // RFC 858
inline constexpr uint8_t kComPort = 44;         // RFC 2217
}  // namespace telnet

class TelnetCodec {
 public:
  class Handler {
   public:
    virtual void OnData(const uint8_t* data, size_t count) = 0;
    // kWill, kWont, kDo or kDont, and the option.
    virtual void OnNegotiation(uint8_t command, uint8_t option) = 0;
    // The bytes between IAC SB <option> and IAC SE, 0xFF undoubled.
    virtual void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t count) = 0;
    // Bytes for the server, in order.
    virtual void OnSend(const uint8_t* data, size_t count) = 0;

   protected:
    ~Handler() = default;
  };

  virtual ~TelnetCodec() = default;

  virtual void Receive(const uint8_t* data, size_t count) = 0;
  virtual void SendData(const uint8_t* data, size_t count) = 0;
  virtual void SendNegotiation(uint8_t command, uint8_t option) = 0;
  virtual void SendSubnegotiation(uint8_t option, const uint8_t* data, size_t count) = 0;

  // The codec of this platform.
  static std::unique_ptr<TelnetCodec> Create(Handler& handler);
};

// Ours, on every platform (the tests compare it with libtelnet on Linux).
std::unique_ptr<TelnetCodec> MakeOwnTelnetCodec(TelnetCodec::Handler& handler);

}  // namespace ravik::serial
