#include <cstddef>
// libtelnet.h uses size_t without declaring it.
using std::size_t;
#include <libtelnet.h>

#include "serial/telnet_codec.h"

// Debian's libtelnet in proxy mode: it frames, escapes and parses, and hands
// every negotiation through as it came, so that the option policy above it
// is the same as on the platforms that use our own codec.

namespace ravik::serial {

namespace {

class LibtelnetCodec final : public TelnetCodec {
 public:
  explicit LibtelnetCodec(Handler& handler)
      : handler_(handler), telnet_(telnet_init(nullptr, &LibtelnetCodec::OnEvent, TELNET_FLAG_PROXY, this)) {}
  ~LibtelnetCodec() override {
    if (telnet_ != nullptr) telnet_free(telnet_);
  }
  LibtelnetCodec(const LibtelnetCodec&) = delete;
  LibtelnetCodec& operator=(const LibtelnetCodec&) = delete;

  bool ok() const { return telnet_ != nullptr; }

  void Receive(const uint8_t* data, size_t count) override {
    telnet_recv(telnet_, reinterpret_cast<const char*>(data), count);
  }
  void SendData(const uint8_t* data, size_t count) override {
    telnet_send(telnet_, reinterpret_cast<const char*>(data), count);
  }
  void SendNegotiation(uint8_t command, uint8_t option) override {
    // In proxy mode this goes out as it stands, with no state kept.
    telnet_negotiate(telnet_, command, option);
  }
  void SendSubnegotiation(uint8_t option, const uint8_t* data, size_t count) override {
    telnet_subnegotiation(telnet_, option, reinterpret_cast<const char*>(data), count);
  }

 private:
  static void OnEvent(telnet_t*, telnet_event_t* ev, void* self) {
    Handler& h = static_cast<LibtelnetCodec*>(self)->handler_;
    switch (ev->type) {
      case TELNET_EV_DATA:
        h.OnData(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
      case TELNET_EV_SEND:
        h.OnSend(reinterpret_cast<const uint8_t*>(ev->data.buffer), ev->data.size);
        break;
      case TELNET_EV_WILL: h.OnNegotiation(telnet::kWill, ev->neg.telopt); break;
      case TELNET_EV_WONT: h.OnNegotiation(telnet::kWont, ev->neg.telopt); break;
      case TELNET_EV_DO: h.OnNegotiation(telnet::kDo, ev->neg.telopt); break;
      case TELNET_EV_DONT: h.OnNegotiation(telnet::kDont, ev->neg.telopt); break;
      case TELNET_EV_SUBNEGOTIATION:
        h.OnSubnegotiation(ev->sub.telopt, reinterpret_cast<const uint8_t*>(ev->sub.buffer), ev->sub.size);
        break;
      default:
        // Other commands (NOP, GA), and libtelnet's warnings about bytes it
        // could not frame: nothing of them is device data.
        break;
    }
  }

  Handler& handler_;
  telnet_t* telnet_;
};

}  // namespace

std::unique_ptr<TelnetCodec> TelnetCodec::Create(Handler& handler) {
  auto codec = std::make_unique<LibtelnetCodec>(handler);
  if (!codec->ok()) return MakeOwnTelnetCodec(handler);  // libtelnet had no memory; ours needs less
  return codec;
}

}  // namespace ravik::serial
