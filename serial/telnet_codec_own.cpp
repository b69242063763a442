#include <vector>

#include "serial/telnet_codec.h"

// Telnet's framing as RFC 854 gives it, no more: IAC IAC is a data byte, IAC
// followed by WILL, WONT, DO or DONT and an option is a negotiation, IAC SB
// ... IAC SE a subnegotiation, and any other IAC command (NOP, GA, ...) is
// taken and dropped. A CR from the server is data like any other byte: in
// binary mode nothing follows it by rule.

namespace ravik::serial {

namespace {

using namespace telnet;

class OwnTelnetCodec final : public TelnetCodec {
 public:
  explicit OwnTelnetCodec(Handler& handler) : handler_(handler) {}

  void Receive(const uint8_t* data, size_t count) override {
    size_t runStart = 0;  // plain data since here is handed on in one piece
    auto flush = [&](size_t end) {
      if (end > runStart) handler_.OnData(data + runStart, end - runStart);
    };
    for (size_t i = 0; i < count; ++i) {
      const uint8_t b = data[i];
      switch (state_) {
        case State::Data:
          if (b == kIac) {
            flush(i);
            state_ = State::Iac;
          }
          continue;  // data bytes stay in the run
        case State::Iac:
          if (b == kIac) {
            handler_.OnData(&b, 1);
            state_ = State::Data;
          } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
            command_ = b;
            state_ = State::Option;
          } else if (b == kSb) {
            state_ = State::SubOption;
          } else {
            state_ = State::Data;
          }
          break;
        case State::Option:
          handler_.OnNegotiation(command_, b);
          state_ = State::Data;
          break;
        case State::SubOption:
          subOption_ = b;
          sub_.clear();
          state_ = State::Sub;
          break;
        case State::Sub:
          if (b == kIac) {
            state_ = State::SubIac;
          } else {
            sub_.push_back(b);
          }
          break;
        case State::SubIac:
          if (b == kIac) {
            sub_.push_back(b);
            state_ = State::Sub;
          } else if (b == kSe) {
            handler_.OnSubnegotiation(subOption_, sub_.data(), sub_.size());
            state_ = State::Data;
          } else {
            // A command inside a subnegotiation ends it unfinished; what
            // follows is read afresh.
            state_ = State::Iac;
            --i;
          }
          break;
      }
      runStart = i + 1;
    }
    if (state_ == State::Data) flush(count);
  }

  void SendData(const uint8_t* data, size_t count) override {
    out_.clear();
    AppendEscaped(data, count);
    handler_.OnSend(out_.data(), out_.size());
  }

  void SendNegotiation(uint8_t command, uint8_t option) override {
    const uint8_t bytes[3] = {kIac, command, option};
    handler_.OnSend(bytes, 3);
  }

  void SendSubnegotiation(uint8_t option, const uint8_t* data, size_t count) override {
    out_.assign({kIac, kSb, option});
    AppendEscaped(data, count);
    out_.push_back(kIac);
    out_.push_back(kSe);
    handler_.OnSend(out_.data(), out_.size());
  }

 private:
  enum class State { Data, Iac, Option, SubOption, Sub, SubIac };

  void AppendEscaped(const uint8_t* data, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      out_.push_back(data[i]);
      if (data[i] == kIac) out_.push_back(kIac);
    }
  }

  Handler& handler_;
  State state_ = State::Data;
  uint8_t command_ = 0;
  uint8_t subOption_ = 0;
  std::vector<uint8_t> sub_;
  std::vector<uint8_t> out_;
};

}  // namespace

std::unique_ptr<TelnetCodec> MakeOwnTelnetCodec(TelnetCodec::Handler& handler) {
  return std::make_unique<OwnTelnetCodec>(handler);
}

}  // namespace ravik::serial
