/*
 * Words for a port reached over the network: why it did not open, what to do about that, and what
 * to advise when an update over such a port fails. NetworkOpenText starts from the fault kind,
 * fills in the host or the setting where the text needs it, and for some kinds adds the system's
 * message or the server's own words, which OneLine flattens first. The hint functions return fixed
 * texts by reference or pointer, and a null pointer from NetworkUpdateHint means there is no
 * network hint for that outcome.
 */
#include "texts/network_texts.h"

#include "engine/outcome.h"
#include "texts/cli_texts.h"
#include "texts/terminal_text.h"

namespace ravik::texts {

namespace {

using serial::NetworkFault;
using serial::NetworkSetting;

// What the server said, on one line: its line ends and other control
// characters (C1 as well as C0) become spaces (a front end escapes the rest where it prints).
std::string OneLine(const std::string& said) {
  // Copying c.length bytes at a time keeps a character of several bytes whole. A run of controls
  // becomes one space, leading ones vanish and trailing spaces are trimmed: "Busy\r\n\r\nTry
  // later\r\n" becomes "Busy Try later". Text made of controls alone comes back empty.
  std::string line;
  for (size_t i = 0; i < said.size();) {
    const TerminalChar c = TerminalCharAt(said, i);
    if (c.control) {
      if (!line.empty() && line.back() != ' ') line += ' ';
    } else {
      line.append(said, i, c.length);
    }
    i += c.length;
  }
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line;
}

}  // namespace

const BilingualText& BadNameText(serial::AddressFault fault) {
  switch (fault) {
    case serial::AddressFault::None: break;
    case serial::AddressFault::UnknownScheme: return kNetBadScheme;
    case serial::AddressFault::NoHost: return kNetNameNoHost;
    case serial::AddressFault::BadHost: return kNetNameBadHost;
    case serial::AddressFault::NoPort: return kNetNameNoPort;
    case serial::AddressFault::BadPort: return kNetNameBadPort;
    case serial::AddressFault::Trailing: return kNetNameTrailing;
  }
  return kNetBadName;
}

const BilingualText* NetworkUpdateHint(const UnitOutcome& o) {
  // A connection that stopped carrying data has words of its own.
  if (o.connectionStalled && o.status != StatusOk && o.status != StatusClosing) return nullptr;
  switch (o.status) {
    case StatusPortOpenFailed:
    case StatusPortStateFailed:
    case StatusWriteFailed:
    case StatusReadFailed:
    case StatusReadEmpty: return &kNetHintPortLost;
    // All three must hold for no hint: a report was read, its length equals the count sent and its
    // CRC equals the image's. A report of 4095 for 4096 sent still gets the no-answer hint.
    case StatusNoPause:
      // Every byte arrived intact: the firmware is the cause, whatever carried the line.
      if (o.reportRead && o.reportedLength == o.sentCount && o.reportedCrc == o.imageCrc) return nullptr;
      return &kNetHintNoAnswer;
    case StatusTimeout: {
      // Tested before the limits, so a device that never answered gets the no-answer hint
      // whichever limit ran out.
      if (!o.deviceAnswered) return &kNetHintNoAnswer;
      if (o.limitHit == TimeLimit::NoProgress) return &kNetHintNoProgress;
      // The cases whose local hint points at a local adapter (dmesg), as the
      // update's words tell them.
      const bool streaming = o.endedIn == UpdatePhase::AwaitingAnswer || o.endedIn == UpdatePhase::Streaming;
      // Silence inside a pause does not count while streaming; in the end handshake
      // FellSilentWhileStreaming decides. A time-out with no limit recorded gets no hint even if
      // this is true.
      const bool fellSilent = (streaming && !o.inPause) ||
                              (o.endedIn == UpdatePhase::EndHandshake && FellSilentWhileStreaming(o));
      return o.limitHit != TimeLimit::None && fellSilent ? &kNetHintFellSilent : nullptr;
    }
    default: return nullptr;
  }
}

const BilingualText& NetworkFailureHint(const NetworkFault& fault) {
  switch (fault.kind) {
    case NetworkFault::Kind::BadName: return kNetHintName;
    case NetworkFault::Kind::NoLookupAnswer: return kNetHintLookup;
    case NetworkFault::Kind::Stopped: return kNetHintReach;
    case NetworkFault::Kind::NoSuchHost:
    case NetworkFault::Kind::Refused:
    case NetworkFault::Kind::NoAnswer:
    case NetworkFault::Kind::Unreachable: return kNetHintReach;
    case NetworkFault::Kind::PortBusy: return kNetHintBusy;
    case NetworkFault::Kind::ServerClosed: return kNetHintClosed;
    case NetworkFault::Kind::NoNegotiation: return kNetHintNegotiation;
    case NetworkFault::Kind::TelnetServer: return kNetHintTelnet;
    case NetworkFault::Kind::SettingRefused:
    case NetworkFault::Kind::SettingUnanswered:
      // These three are Telnet options rather than values of the serial line, so they get a hint
      // of their own; a refused rate or parity leaves the switch for the setting hint below.
      if (fault.setting == NetworkSetting::ComPortOption || fault.setting == NetworkSetting::Binary ||
          fault.setting == NetworkSetting::SuppressGoAhead) {
        return kNetHintComPort;
      }
      break;
  }
  return kNetHintSetting;
}

const BilingualText& NetworkSettingText(NetworkSetting setting) {
  switch (setting) {
    case NetworkSetting::None:
    case NetworkSetting::ComPortOption: break;
    case NetworkSetting::Binary: return kNetSettingBinary;
    case NetworkSetting::SuppressGoAhead: return kNetSettingSga;
    case NetworkSetting::Baud: return kNetSettingBaud;
    case NetworkSetting::DataBits: return kNetSettingDataBits;
    case NetworkSetting::Parity: return kNetSettingParity;
    case NetworkSetting::StopBits: return kNetSettingStopBits;
    case NetworkSetting::OutboundFlow: return kNetSettingOutboundFlow;
    case NetworkSetting::InboundFlow: return kNetSettingInboundFlow;
    case NetworkSetting::Dtr: return kNetSettingDtr;
    case NetworkSetting::Rts: return kNetSettingRts;
  }
  return kNetSettingComPort;
}

std::string NetworkEndpoint(const std::string& name) {
  const serial::ParsedPortAddress parsed = serial::ParsePortAddress(name);
  // The parse result is tested before its address is read; a name that does not parse or is not a
  // network address comes back unchanged.
  return parsed && parsed.address.Network() ? parsed.address.HostAndPort() : name;
}

std::string NetworkOpenText(const serial::OpenResult& r, uint8_t language) {
  auto say = [&](const BilingualText& text, std::initializer_list<std::string_view> values) {
    return Format(PickUtf8(text, language), values);
  };
  // The fault must be checked before it is dereferenced below; without one, the line can say no
  // more than unreachable.
  if (!r.network) return say(kNetUnreachable, {r.path});
  const NetworkFault& f = *r.network;
  // The system's own words are in English; Russian says it without them.
  auto withSystem = [&](std::string line) {
    if (language == kEnglish && !r.systemMessage.empty()) line += " (" + r.systemMessage + ")";
    return line;
  };
  auto withServer = [&](std::string line) {
    const std::string said = OneLine(f.serverText);
    if (!said.empty()) line += say(kNetServerSaid, {said});
    return line;
  };
  // Worked out for every kind, though only the two setting kinds use it; NetworkSettingText has a
  // text even for None, so this needs no check.
  const std::string setting = PickUtf8(NetworkSettingText(f.setting), language);
  switch (f.kind) {
    case NetworkFault::Kind::BadName: return say(BadNameText(f.addressFault), {r.path});
    case NetworkFault::Kind::NoSuchHost: return withSystem(say(kNetNoSuchHost, {r.path, f.host}));
    case NetworkFault::Kind::NoLookupAnswer:
      return say(f.waitEnded ? kNetWaitEndedLookup : kNetNoLookupAnswer, {r.path, f.host});
    case NetworkFault::Kind::Stopped: return say(kNetStopped, {r.path});
    case NetworkFault::Kind::Refused: return say(kNetRefused, {r.path});
    case NetworkFault::Kind::NoAnswer: return say(f.waitEnded ? kNetWaitEndedConnect : kNetNoAnswer, {r.path});
    case NetworkFault::Kind::Unreachable: return withSystem(say(kNetUnreachable, {r.path}));
    case NetworkFault::Kind::PortBusy: return withServer(say(kNetPortBusy, {r.path}));
    case NetworkFault::Kind::ServerClosed: return withServer(say(kNetServerClosed, {r.path}));
    case NetworkFault::Kind::NoNegotiation:
      return say(f.waitEnded ? kNetWaitEndedNegotiation : kNetNoNegotiation, {r.path});
    case NetworkFault::Kind::SettingRefused:
      // With an answer the line shows both numbers, say 115200 asked and 9600 answered; f.answered
      // may be dereferenced only inside this test.
      if (f.answered) {
        return say(kNetSettingAnswered, {r.path, setting, std::to_string(f.asked), std::to_string(*f.answered)});
      }
      return say(kNetSettingRefused, {r.path, setting});
    case NetworkFault::Kind::SettingUnanswered:
      return say(f.waitEnded ? kNetWaitEndedSetting : kNetSettingUnanswered, {r.path, setting});
    case NetworkFault::Kind::TelnetServer: return say(kNetTelnetServer, {r.path, NetworkEndpoint(r.path)});
  }
  return say(kNetUnreachable, {r.path});
}

}  // namespace ravik::texts
