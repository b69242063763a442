#include "serial/network_port.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "serial/port_backend.h"
#include "serial/tcp_link.h"
#include "serial/telnet_codec.h"

// The port behind a serial server, as one more backend beside the device
// ones. What the update's line settings become here:
//  - the rate, 8N1, no flow control either way, DTR and RTS off: each asked of
//    an RFC 2217 server and its answer checked; a raw port has the settings
//    its server was given, and only the pacing knows its rate.
//  - the receive queue emptied: a PURGE-DATA of the server's receive buffer,
//    and everything that came before its answer dropped.
//  - driver queues and time-outs: nothing to set; every wait here has the
//    caller's bound and ends on a cancel.
//  - pacing: the line's clock at the port's rate. The queues behind the
//    server (its own buffer, the serial driver's) cannot be seen from here,
//    so the tool never runs more than a chunk ahead of where the line would be.

namespace ravik::serial {

namespace {

using Clock = std::chrono::steady_clock;
using namespace telnet;

// Com Port Control commands (RFC 2217, section 2): the client sends these,
// the server answers with the same number plus 100.
namespace cpc {
inline constexpr uint8_t kSignature = 0;
inline constexpr uint8_t kSetBaudRate = 1;
inline constexpr uint8_t kSetDataSize = 2;
inline constexpr uint8_t kSetParity = 3;
inline constexpr uint8_t kSetStopSize = 4;
inline constexpr uint8_t kSetControl = 5;
inline constexpr uint8_t kFlowControlSuspend = 8;
inline constexpr uint8_t kFlowControlResume = 9;
inline constexpr uint8_t kPurgeData = 12;
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopBitsOne = 1;
// SET-CONTROL values.
inline constexpr uint8_t kAskOutboundFlow = 0;  // "what is the outbound flow control?"
inline constexpr uint8_t kOutboundNone = 1;
inline constexpr uint8_t kDtrUnknown = 7;       // as an answer: the server cannot tell
inline constexpr uint8_t kDtrOn = 9;
inline constexpr uint8_t kDtrOff = 8;
inline constexpr uint8_t kRtsUnknown = 10;
inline constexpr uint8_t kRtsOn = 11;
inline constexpr uint8_t kRtsOff = 12;
inline constexpr uint8_t kInboundNone = 14;
inline constexpr uint8_t kPurgeReceiveBuffer = 1;  // the server's buffer of bytes from the device
}  // namespace cpc

// Bytes the server sent before its port was ready, kept to tell the user.
constexpr size_t kServerTextLimit = 512;
constexpr size_t kReceiveChunk = 16384;
// A peer acknowledges at once or within its delayed-ACK timer (40 ms on
// Linux, up to 200 ms elsewhere); ser2net does not ask for quick ones.
constexpr std::chrono::milliseconds kPeerAckDelay{200};

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// IAC and a negotiation (WILL, WONT, DO, DONT) or a subnegotiation in the
// first bytes a server sent. A device's bytes may hold 0xFF too, but a
// device says nothing before the tool's header.
bool OpensWithTelnet(const std::string& said) {
  for (size_t i = 0; i + 1 < said.size(); ++i) {
    const auto c = static_cast<uint8_t>(said[i]);
    const auto next = static_cast<uint8_t>(said[i + 1]);
    if (c == kIac && next >= kSb && next <= kDont) return true;
  }
  return false;
}

// RFC 1143's states of one option on one side, without the queue bit: we
// only ever ask once.
enum class Side { No, Yes, WantYes };

struct OptionState {
  Side us = Side::No;    // we perform it (WILL)
  Side him = Side::No;   // the server performs it (DO)
  bool refused = false;  // the server refused what we asked
};

// One setting asked of the server and what it answered.
struct SettingCheck {
  NetworkSetting setting;
  uint32_t asked;
  bool required;  // a server that says nothing about it fails the open
  std::optional<uint32_t> answered;
};

class NetworkPort final : public PortBackend, private TelnetCodec::Handler {
 public:
  NetworkPort(std::unique_ptr<TcpLink> link, const NetworkAddress& address, std::string name)
      : link_(std::move(link)), rfc2217_(address.kind == NetworkAddress::Kind::Rfc2217), name_(std::move(name)) {
    if (rfc2217_) codec_ = TelnetCodec::Create(*this);
  }

  // Brings the port to where an update can begin; the fault when it cannot.
  std::shared_ptr<NetworkFault> SetUp(const LineSettings& line) {
    auto fault = rfc2217_ ? Negotiate(line) : AwaitRawRefusal();
    if (fault) return fault;
    const uint32_t pace = line.paceBaud != 0 ? line.paceBaud : line.baud;
    paceBytesPerSecond_ = LineBytesPerSecond(pace);
    PaceWrites(LinePacer(
        pace, [this] { return AheadOfTheNetwork(); },
        [this](Deadline until) { return link_->SleepUnlessWoken(until); }));
    return nullptr;
  }

  PortEndState EndState() override {
    PortEndState end;
    end.stalled = stalled_;
    if (stalled_) {
      const size_t unacknowledged = link_->Unacknowledged().value_or(0);
      end.undelivered = std::min(dataTaken_, Unsent() + unacknowledged);
    }
    return end;
  }

  bool BytesWaiting(uint32_t& count) override {
    Pump();
    // A connection that ended still answers: what came before the end is read
    // as usual, and the next read or write says that it ended.
    count = static_cast<uint32_t>(std::min<size_t>(Waiting(), UINT32_MAX));
    return true;
  }

  void PurgeInput() override {
    Pump();
    inbox_.clear();
    inboxRead_ = 0;
    if (rfc2217_ && !ended_) {
      SendComPort(cpc::kPurgeData, {cpc::kPurgeReceiveBuffer});
      Flush();
    }
  }

 private:
  // ---- the update's port operations

  IoResult ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) override {
    IoResult r;
    for (;;) {
      r.count += Take(buffer + r.count, count - r.count);
      if (r.count == count) return r;
      Pump();
      if (Waiting() > 0) continue;
      if (ended_) return Ended(r);
      const IoStatus waited = WaitReady(false, deadline, r.error);
      if (waited != IoStatus::Ok) {
        r.status = waited;
        return r;
      }
    }
  }

  IoStatus WaitForInputBefore(Deadline deadline) override {
    int error = 0;
    for (;;) {
      Pump();
      if (Waiting() > 0) return IoStatus::Ok;
      if (ended_) return IoStatus::Failed;
      const IoStatus waited = WaitReady(false, deadline, error);
      if (waited != IoStatus::Ok) return waited;
    }
  }

  IoResult HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) override {
    IoResult r;
    // The engine has just looked for bytes (BytesWaiting), which also finds
    // an end of the connection; looking again would double the system calls.
    if (ended_) return Ended(r);
    const size_t begin = outbox_.size();
    if (codec_) {
      codec_->SendData(buffer, count);  // 0xFF doubled on the way into outbox_
    } else {
      outbox_.insert(outbox_.end(), buffer, buffer + count);
    }
    const size_t end = outbox_.size();
    for (;;) {
      Flush();
      if (ended_) return Ended(r);
      if (Unsent() == 0) {
        r.count = count;
        dataTaken_ += count;
        return r;
      }
      const IoStatus waited = WaitReady(!suspended_, deadline, r.error);
      if (waited != IoStatus::Ok) {
        r.status = waited;
        r.count = DropUnsent(begin, end, count);
        dataTaken_ += r.count;
        return r;
      }
      Pump();
    }
  }

  // A write that gave up takes back what of it has not gone: nothing reaches
  // the device after the write said it did not. What the Telnet layer queued
  // behind it stays. Returns how many of the write's `count` bytes went.
  size_t DropUnsent(size_t begin, size_t end, size_t count) {
    // Flush() compacts the queue only once it is empty, so the write's bytes
    // are still where they were put.
    const size_t from = std::max(begin, outboxSent_);
    if (from >= end) return count;
    const size_t sentOfIt = from - begin;
    outbox_.erase(outbox_.begin() + static_cast<std::ptrdiff_t>(from),
                  outbox_.begin() + static_cast<std::ptrdiff_t>(end));
    if (Unsent() == 0) {
      outbox_.clear();
      outboxSent_ = 0;
    }
    // Encoded bytes: a doubled 0xFF counts twice, so this may say a byte
    // less than went, never more.
    return std::min(count, sentOfIt * count / std::max<size_t>(1, end - begin));
  }

  // How far the connection is behind what a healthy one would hold in
  // flight: the pacing waits while this is more than a chunk. A link that
  // stopped carrying data holds the tool there, instead of filling the
  // socket's buffer at the line's rate while the system retransmits, until
  // the system ends the connection; then the next call fails.
  std::optional<size_t> AheadOfTheNetwork() {
    Pump();  // finds the end of a connection the system has given up
    if (ended_) return std::nullopt;
    const std::optional<size_t> unacknowledged = link_->Unacknowledged();
    if (!unacknowledged) return std::nullopt;
    const size_t allowed = InFlightAllowed();
    return *unacknowledged > allowed ? *unacknowledged - allowed : 0;
  }

  // What the line takes in one round trip, with room for the variation and
  // for a peer that delays its acknowledgements.
  size_t InFlightAllowed() {
    using Seconds = std::chrono::duration<double>;
    Seconds span = kPeerAckDelay;
    if (const auto rtt = link_->MeasuredRoundTrip()) span += rtt->smoothed + 4 * rtt->variation;
    return static_cast<size_t>(paceBytesPerSecond_ * span.count());
  }

  void WakeForCancel() override { link_->Wake(); }

  // ---- the connection

  size_t Waiting() const { return inbox_.size() - inboxRead_; }
  size_t Unsent() const { return outbox_.size() - outboxSent_; }

  size_t Take(uint8_t* buffer, size_t most) {
    const size_t n = std::min(most, Waiting());
    std::copy_n(inbox_.begin() + static_cast<std::ptrdiff_t>(inboxRead_), n, buffer);
    inboxRead_ += n;
    if (inboxRead_ == inbox_.size()) {
      inbox_.clear();
      inboxRead_ = 0;
    }
    return n;
  }

  IoResult Ended(IoResult r) const {
    r.status = IoStatus::Failed;
    r.error = endError_;
    return r;
  }

  void Lost(int error) {
    ended_ = true;
    endError_ = error;
    stalled_ = error != 0 && link_->IsStall(error);
  }

  // Sends what is queued as far as the connection takes it now. A server
  // that asked us to suspend gets nothing, data or commands, until it
  // resumes: every path that sends comes through here, the pumps before a
  // read included.
  void Flush() {
    if (suspended_) return;
    while (!ended_ && Unsent() > 0) {
      size_t done = 0;
      const TcpLink::Step step = link_->Send(outbox_.data() + outboxSent_, Unsent(), done);
      if (step == TcpLink::Step::Moved) {
        outboxSent_ += done;
      } else if (step == TcpLink::Step::Failed) {
        Lost(link_->LastError());
      } else {
        break;
      }
    }
    if (Unsent() == 0) {
      outbox_.clear();
      outboxSent_ = 0;
    }
  }

  // Takes everything the connection holds now, without waiting, and sends
  // what the Telnet layer answers.
  void Pump() {
    Flush();
    uint8_t chunk[kReceiveChunk];
    while (!ended_) {
      size_t got = 0;
      const TcpLink::Step step = link_->Receive(chunk, sizeof chunk, got);
      if (step == TcpLink::Step::WouldBlock) break;
      if (step == TcpLink::Step::Closed) {
        Lost(0);
        break;
      }
      if (step == TcpLink::Step::Failed) {
        Lost(link_->LastError());
        break;
      }
      if (codec_) {
        codec_->Receive(chunk, got);
      } else {
        OnData(chunk, got);
      }
    }
    Flush();
  }

  IoStatus WaitReady(bool write, Deadline deadline, int& error) {
    if (cancelled()) return IoStatus::Cancelled;
    if (Clock::now() >= deadline) return IoStatus::TimedOut;
    const TcpLink::Ready ready = link_->Wait(write, deadline);
    if (ready.woken || cancelled()) return IoStatus::Cancelled;
    if (ready.failed) {
      error = link_->LastError();
      return IoStatus::Failed;
    }
    if (!ready.readable && !ready.writable) return IoStatus::TimedOut;
    return IoStatus::Ok;
  }

  // ---- the Telnet layer's events

  void OnData(const uint8_t* data, size_t count) override {
    if (!ready_ && !purged_) {
      const size_t room = kServerTextLimit - std::min(kServerTextLimit, serverText_.size());
      serverText_.append(reinterpret_cast<const char*>(data), std::min(room, count));
      return;
    }
    inbox_.insert(inbox_.end(), data, data + count);
  }

  void OnSend(const uint8_t* data, size_t count) override { outbox_.insert(outbox_.end(), data, data + count); }

  void OnNegotiation(uint8_t command, uint8_t option) override {
    heardTelnet_ = true;
    OptionState* state = Wanted(option);
    switch (command) {
      case kDo:
        if (state == nullptr) {
          codec_->SendNegotiation(kWont, option);  // nothing else is done on our side
        } else if (state->us != Side::Yes) {
          // An answer to our WILL needs none; an offer after a refusal does.
          if (state->us == Side::No) codec_->SendNegotiation(kWill, option);
          state->us = Side::Yes;
          if (option == kComPort) SendSettings();
        }
        break;
      case kDont:
        if (state != nullptr && state->us != Side::No) {
          if (state->us == Side::Yes) codec_->SendNegotiation(kWont, option);
          state->us = Side::No;
          state->refused = true;
        }
        break;
      case kWill:
        // The server's echo and the rest are refused; so is its offer to be
        // the client of the Com Port option.
        if (state == nullptr || option == kComPort) {
          codec_->SendNegotiation(kDont, option);
        } else if (state->him != Side::Yes) {
          if (state->him == Side::No) codec_->SendNegotiation(kDo, option);
          state->him = Side::Yes;
        }
        break;
      case kWont:
        if (state != nullptr && state->him != Side::No) {
          if (state->him == Side::Yes) codec_->SendNegotiation(kDont, option);
          state->him = Side::No;
          state->refused = true;
        }
        break;
      default: break;
    }
  }

  void OnSubnegotiation(uint8_t option, const uint8_t* data, size_t count) override {
    heardTelnet_ = true;
    if (option != kComPort || count == 0 || data[0] < cpc::kServerOffset) return;
    const uint8_t command = static_cast<uint8_t>(data[0] - cpc::kServerOffset);
    const uint8_t* value = data + 1;
    const size_t size = count - 1;
    uint32_t number = 0;
    for (size_t i = 0; i < size && i < 4; ++i) number = (number << 8) | value[i];
    switch (command) {
      case cpc::kSetBaudRate:
        if (size == 4) Answer(NetworkSetting::Baud, number);
        break;
      case cpc::kSetDataSize:
        if (size == 1) Answer(NetworkSetting::DataBits, number);
        break;
      case cpc::kSetParity:
        if (size == 1) Answer(NetworkSetting::Parity, number);
        break;
      case cpc::kSetStopSize:
        if (size == 1) Answer(NetworkSetting::StopBits, number);
        break;
      case cpc::kSetControl:
        if (size == 1) AnswerControl(value[0]);
        break;
      case cpc::kFlowControlSuspend: suspended_ = true; break;
      case cpc::kFlowControlResume: suspended_ = false; break;
      case cpc::kPurgeData:
        // What came before the purge was done is not the device's answer to
        // anything this update sends.
        if (!ready_ && settingsSent_) purged_ = true;
        break;
      default: break;  // line and modem state notifications, the signature, masks
    }
  }

  // ---- RFC 2217 negotiation

  OptionState* Wanted(uint8_t option) {
    switch (option) {
      case kBinary: return &binary_;
      case kSuppressGoAhead: return &sga_;
      case kComPort: return &comPort_;
      default: return nullptr;
    }
  }

  void SendComPort(uint8_t command, std::initializer_list<uint8_t> value) {
    std::vector<uint8_t> sub{command};
    sub.insert(sub.end(), value);
    codec_->SendSubnegotiation(kComPort, sub.data(), sub.size());
  }

  void Ask(NetworkSetting setting, uint32_t value, bool required) {
    checks_.push_back({setting, value, required, std::nullopt});
  }

  // Once the server has taken the option: every setting, then the question
  // whose answer comes after all of theirs (a server answers in order), then
  // the purge.
  void SendSettings() {
    if (settingsSent_) return;
    settingsSent_ = true;
    const uint32_t b = baud_;
    SendComPort(cpc::kSetBaudRate, {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16),
                                    static_cast<uint8_t>(b >> 8), static_cast<uint8_t>(b)});
    Ask(NetworkSetting::Baud, b, true);
    SendComPort(cpc::kSetDataSize, {8});
    Ask(NetworkSetting::DataBits, 8, true);
    SendComPort(cpc::kSetParity, {cpc::kParityNone});
    Ask(NetworkSetting::Parity, cpc::kParityNone, true);
    SendComPort(cpc::kSetStopSize, {cpc::kStopBitsOne});
    Ask(NetworkSetting::StopBits, cpc::kStopBitsOne, true);
    SendComPort(cpc::kSetControl, {cpc::kOutboundNone});
    Ask(NetworkSetting::OutboundFlow, cpc::kOutboundNone, true);
    SendComPort(cpc::kSetControl, {cpc::kInboundNone});
    Ask(NetworkSetting::InboundFlow, cpc::kInboundNone, true);
    // A server whose port has no modem lines to set (ser2net on a
    // pseudo-terminal) leaves these unanswered: the same as a local port
    // that refuses them. An answer that they are on fails the open.
    SendComPort(cpc::kSetControl, {cpc::kDtrOff});
    Ask(NetworkSetting::Dtr, cpc::kDtrOff, false);
    SendComPort(cpc::kSetControl, {cpc::kRtsOff});
    Ask(NetworkSetting::Rts, cpc::kRtsOff, false);
    SendComPort(cpc::kSetControl, {cpc::kAskOutboundFlow});
    Ask(NetworkSetting::OutboundFlow, cpc::kOutboundNone, true);  // read back: still none
    SendComPort(cpc::kPurgeData, {cpc::kPurgeReceiveBuffer});
  }

  // The first unanswered check of `setting` takes the answer.
  void Answer(NetworkSetting setting, uint32_t value) {
    for (SettingCheck& c : checks_) {
      if (c.setting == setting && !c.answered) {
        c.answered = value;
        return;
      }
    }
  }

  // SET-CONTROL answers say by their value what they are about.
  void AnswerControl(uint8_t value) {
    if (value <= 3 || (value >= 17 && value <= 19)) {
      Answer(NetworkSetting::OutboundFlow, value);
    } else if (value >= 13 && value <= 16) {
      Answer(NetworkSetting::InboundFlow, value);
    } else if (value >= 7 && value <= 9) {
      Answer(NetworkSetting::Dtr, value);
    } else if (value >= 10 && value <= 12) {
      Answer(NetworkSetting::Rts, value);
    }
  }

  static bool Acceptable(const SettingCheck& c) {
    if (!c.answered) return true;
    if (c.setting == NetworkSetting::Dtr) return *c.answered != cpc::kDtrOn;
    if (c.setting == NetworkSetting::Rts) return *c.answered != cpc::kRtsOn;
    return *c.answered == c.asked;
  }

  std::shared_ptr<NetworkFault> Fault(NetworkFault::Kind kind, NetworkSetting setting = NetworkSetting::None) const {
    auto f = std::make_shared<NetworkFault>();
    f->kind = kind;
    f->address = name_;
    f->setting = setting;
    f->serverText = serverText_;
    return f;
  }

  std::shared_ptr<NetworkFault> ClosedFault() const {
    const std::string said = Lower(serverText_);
    const bool busy = said.find("in use") != std::string::npos || said.find("busy") != std::string::npos;
    return Fault(busy ? NetworkFault::Kind::PortBusy : NetworkFault::Kind::ServerClosed);
  }

  // What the server has refused or answered wrongly so far, in the order asked.
  std::shared_ptr<NetworkFault> Refusal() const {
    const std::pair<const OptionState*, NetworkSetting> options[] = {
        {&binary_, NetworkSetting::Binary}, {&sga_, NetworkSetting::SuppressGoAhead},
        {&comPort_, NetworkSetting::ComPortOption}};
    for (const auto& [state, setting] : options) {
      if (state->refused) return Fault(NetworkFault::Kind::SettingRefused, setting);
    }
    for (const SettingCheck& c : checks_) {
      if (!Acceptable(c)) {
        auto f = Fault(NetworkFault::Kind::SettingRefused, c.setting);
        f->asked = c.asked;
        f->answered = c.answered;
        return f;
      }
    }
    return nullptr;
  }

  // The first thing still unanswered; None when all is agreed.
  NetworkSetting Missing() const {
    if (binary_.us != Side::Yes || binary_.him != Side::Yes) return NetworkSetting::Binary;
    if (sga_.us != Side::Yes || sga_.him != Side::Yes) return NetworkSetting::SuppressGoAhead;
    if (comPort_.us != Side::Yes) return NetworkSetting::ComPortOption;
    for (const SettingCheck& c : checks_) {
      if (c.required && !c.answered) return c.setting;
    }
    return NetworkSetting::None;
  }

  std::shared_ptr<NetworkFault> Negotiate(const LineSettings& line) {
    baud_ = line.baud;
    const Deadline deadline = Clock::now() + kNegotiationTimeout;
    binary_.us = binary_.him = sga_.us = sga_.him = comPort_.us = Side::WantYes;
    codec_->SendNegotiation(kWill, kBinary);
    codec_->SendNegotiation(kDo, kBinary);
    codec_->SendNegotiation(kWill, kSuppressGoAhead);
    codec_->SendNegotiation(kDo, kSuppressGoAhead);
    codec_->SendNegotiation(kWill, kComPort);
    for (;;) {
      Pump();
      if (auto refused = Refusal()) return refused;
      if (purged_ && Missing() == NetworkSetting::None) break;
      if (ended_) return ClosedFault();
      int error = 0;
      const IoStatus waited = WaitReady(false, deadline, error);
      if (waited == IoStatus::TimedOut) {
        if (!heardTelnet_) return Fault(NetworkFault::Kind::NoNegotiation);
        const NetworkSetting missing = Missing();
        auto f = Fault(NetworkFault::Kind::SettingUnanswered,
                       missing == NetworkSetting::None ? NetworkSetting::ComPortOption : missing);
        return f;
      }
      if (waited != IoStatus::Ok) return ClosedFault();
    }
    ready_ = true;
    serverText_.clear();
    return nullptr;
  }

  std::shared_ptr<NetworkFault> AwaitRawRefusal() {
    const Deadline deadline = Clock::now() + kRawRefusalWait;
    for (;;) {
      Pump();
      // A Telnet server negotiates before anything else; its requests would
      // reach the device's line as data, and our image its Telnet parser.
      if (OpensWithTelnet(serverText_)) return Fault(NetworkFault::Kind::TelnetServer);
      if (ended_) return ClosedFault();
      int error = 0;
      const IoStatus waited = WaitReady(false, deadline, error);
      if (waited == IoStatus::TimedOut) break;
      if (waited != IoStatus::Ok) return ClosedFault();
    }
    // Anything the device said before the update began is dropped, as a
    // local port's receive queue is purged.
    ready_ = true;
    serverText_.clear();
    return nullptr;
  }

  std::unique_ptr<TcpLink> link_;
  const bool rfc2217_;
  const std::string name_;
  std::unique_ptr<TelnetCodec> codec_;

  std::vector<uint8_t> inbox_;   // device bytes not yet read
  size_t inboxRead_ = 0;
  std::vector<uint8_t> outbox_;  // bytes for the server not yet sent
  size_t outboxSent_ = 0;
  bool ended_ = false;           // the connection closed or broke
  int endError_ = 0;
  bool ready_ = false;           // set up; data from here on is the device's
  std::string serverText_;       // what the server said before that

  uint32_t baud_ = kUpdateBaud;
  OptionState binary_, sga_, comPort_;
  bool heardTelnet_ = false;
  bool settingsSent_ = false;
  bool purged_ = false;
  bool suspended_ = false;       // the server asked us to hold our data
  bool stalled_ = false;         // the connection ended as its peer stopped acknowledging
  size_t dataTaken_ = 0;         // bytes the writes said they took
  double paceBytesPerSecond_ = 0;
  std::vector<SettingCheck> checks_;
};

OpenError KindOfError(NetworkFault::Kind kind) {
  switch (kind) {
    case NetworkFault::Kind::BadName:
    case NetworkFault::Kind::NoSuchHost:
    case NetworkFault::Kind::Refused: return OpenError::NoSuchPort;
    case NetworkFault::Kind::PortBusy: return OpenError::Busy;
    default: return OpenError::Other;
  }
}

OpenResult NetworkFailure(const std::string& name, std::shared_ptr<NetworkFault> fault, int sysError = 0,
                          std::string systemMessage = {}) {
  OpenResult r;
  r.path = name;
  r.error = KindOfError(fault->kind);
  r.detail = OpenDetail::Network;
  r.sysError = sysError;
  r.systemMessage = std::move(systemMessage);
  r.network = std::move(fault);
  return r;
}

bool ParsePort(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint32_t>(c - '0');
  }
  if (value == 0 || value > 65535) return false;
  port = static_cast<uint16_t>(value);
  return true;
}

}  // namespace

bool IsNetworkPortName(const std::string& name) {
  const size_t sep = name.find("://");
  if (sep == std::string::npos || sep == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return std::all_of(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(sep), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
  });
}

std::optional<NetworkAddress> ParseNetworkPortName(const std::string& name) {
  if (!IsNetworkPortName(name)) return std::nullopt;
  const size_t sep = name.find("://");
  const std::string scheme = Lower(name.substr(0, sep));
  NetworkAddress a;
  if (scheme == "rfc2217") {
    a.kind = NetworkAddress::Kind::Rfc2217;
  } else if (scheme == "socket") {
    a.kind = NetworkAddress::Kind::Raw;
  } else {
    return std::nullopt;
  }
  const std::string rest = name.substr(sep + 3);
  std::string portText;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    a.host = rest.substr(1, close - 1);
    portText = rest.substr(close + 2);
  } else {
    const size_t colon = rest.find(':');
    if (colon == std::string::npos || rest.find(':', colon + 1) != std::string::npos) return std::nullopt;
    a.host = rest.substr(0, colon);
    portText = rest.substr(colon + 1);
  }
  if (a.host.empty() || a.host.find_first_of("/?#@ ") != std::string::npos) return std::nullopt;
  if (!ParsePort(portText, a.port)) return std::nullopt;
  return a;
}

OpenResult OpenNetworkPort(const std::string& name, const LineSettings& line) {
  auto fault = std::make_shared<NetworkFault>();
  fault->address = name;
  const std::optional<NetworkAddress> address = ParseNetworkPortName(name);
  if (!address) return NetworkFailure(name, fault);

  std::string error;
  std::unique_ptr<TcpLink> link = TcpLink::Create(error);
  if (!link) {
    fault->kind = NetworkFault::Kind::Unreachable;
    return NetworkFailure(name, fault, 0, error);
  }
  const TcpLink::ConnectResult connected = link->Connect(address->host, address->port, Clock::now() + kConnectTimeout);
  switch (connected.fault) {
    case TcpLink::ConnectFault::None: break;
    case TcpLink::ConnectFault::NoSuchHost: fault->kind = NetworkFault::Kind::NoSuchHost; break;
    case TcpLink::ConnectFault::Refused: fault->kind = NetworkFault::Kind::Refused; break;
    case TcpLink::ConnectFault::NoAnswer: fault->kind = NetworkFault::Kind::NoAnswer; break;
    case TcpLink::ConnectFault::Other: fault->kind = NetworkFault::Kind::Unreachable; break;
  }
  if (connected.fault != TcpLink::ConnectFault::None) {
    return NetworkFailure(name, fault, connected.sysError, connected.systemMessage);
  }

  auto port = std::make_unique<NetworkPort>(std::move(link), *address, name);
  if (auto refused = port->SetUp(line)) return NetworkFailure(name, std::move(refused));
  OpenResult r;
  r.path = name;
  r.port = std::move(port);
  return r;
}

}  // namespace ravik::serial
