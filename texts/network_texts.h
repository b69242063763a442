/*
 * Holds the Russian and English wording for network ports (error lines, names of server settings,
 * hints) and declares the functions that choose among these texts or build from them. Values
 * replace the "{}" marks in order, so both languages of a text must name the same values in the
 * same order, and a caller must pass them in that order. A line says what happened to one port,
 * and a hint says what to do about it. The update messages in texts/outcome_messages.cpp take the
 * stalled-connection line, its hint and NetworkEndpoint from here. The texts are inline constexpr,
 * so including the header in several source files is no conflict and nothing is built at start-up.
 */
#pragma once

// Why a port across the network did not open, in words, and the words of the
// rate option. The open-fault words (fault_texts) hand a network fault here.

#include <cstdint>
#include <string>

#include "engine/outcome.h"
#include "serial/network_port.h"
#include "serial/port.h"
#include "texts/texts.h"

namespace ravik::texts {

// Each begins with the port's name as given.
inline constexpr BilingualText kNetBadName{
    "{}: это не имя сетевого порта; укажите rfc2217://УЗЕЛ:ПОРТ или socket://УЗЕЛ:ПОРТ",
    "{}: not a network port name; give rfc2217://HOST:PORT or socket://HOST:PORT"};
// What is wrong with a malformed name, after the name.
inline constexpr BilingualText kNetBadScheme{
    "{}: такого вида порта нет; сетевой порт называется rfc2217://УЗЕЛ:ПОРТ или socket://УЗЕЛ:ПОРТ",
    "{}: no such kind of port; a network port is named rfc2217://HOST:PORT or socket://HOST:PORT"};
inline constexpr BilingualText kNetNameNoHost{"{}: в имени сетевого порта нет узла перед :ПОРТ",
                                              "{}: the network port name has no host before :PORT"};
// Brackets matter because an IPv6 address has colons of its own: in ::1:4000 nothing shows where
// the address ends and the port begins, while [::1]:4000 is plain.
inline constexpr BilingualText kNetNameBadHost{
    "{}: узел в имени сетевого порта записан неверно (адрес IPv6 пишется в скобках: [::1])",
    "{}: the host in the network port name is malformed (an IPv6 address goes in brackets: [::1])"};
inline constexpr BilingualText kNetNameNoPort{"{}: в имени сетевого порта нет :ПОРТ после узла",
                                              "{}: the network port name has no :PORT after the host"};
// The words give the whole range: 0 and 65536 are both outside it. A TCP port is a 16-bit number,
// hence the upper end.
inline constexpr BilingualText kNetNameBadPort{"{}: порт TCP должен быть числом от 1 до 65535",
                                               "{}: the TCP port must be a number from 1 to 65535"};
inline constexpr BilingualText kNetNameTrailing{
    "{}: после :ПОРТ ничего не ставится (ни «/», ни «?параметры»)",
    "{}: nothing may follow :PORT (no \"/\", no \"?options\")"};
// Two values: the port's name as given, then the host by itself. The lookup texts below take the
// same pair.
inline constexpr BilingualText kNetNoSuchHost{"{}: нет такого узла: {}", "{}: no such host: {}"};
// The 5 s is part of the words here and in kNetNoAnswer, kNetNoNegotiation and
// kNetSettingUnanswered, not a value filled in. If the limit changes, all four texts must change
// with it, in both languages.
inline constexpr BilingualText kNetNoLookupAnswer{"{}: имя узла {} не разрешилось за 5 с: служба имён не ответила",
                                                  "{}: the host name {} was not resolved within 5 s: the name service did not answer"};
// The same when the end of --wait came before the open's own limit.
inline constexpr BilingualText kNetWaitEndedLookup{"{}: имя узла {} не разрешилось до конца ожидания",
                                                   "{}: the host name {} was not resolved before the wait ran out"};
// Like the other texts about the end of the wait, this one names no number of seconds: the wait's
// length is the user's choice, so the 5 s of kNetNoAnswer would be wrong here.
inline constexpr BilingualText kNetWaitEndedConnect{"{}: нет ответа на соединение до конца ожидания",
                                                    "{}: no answer to the connection before the wait ran out"};
inline constexpr BilingualText kNetWaitEndedNegotiation{"{}: сервер ничего не согласовал до конца ожидания",
                                                        "{}: the server negotiated nothing before the wait ran out"};
// The setting comes last, after a colon, so its words can be a bare phrase: "... before the wait
// ran out: the rate".
inline constexpr BilingualText kNetWaitEndedSetting{"{}: сервер не ответил до конца ожидания: {}",
                                                    "{}: the server did not answer before the wait ran out: {}"};
inline constexpr BilingualText kNetStopped{"{}: открытие остановлено", "{}: the open was stopped"};
// A refusal is itself an answer to the attempt, so this line gives no time, while kNetNoAnswer is
// for an attempt that nothing came back from.
inline constexpr BilingualText kNetRefused{"{}: в соединении отказано: по этому адресу никто не принимает соединений",
                                           "{}: connection refused: nothing accepts connections at that address"};
inline constexpr BilingualText kNetNoAnswer{"{}: нет ответа на соединение за 5 с",
                                            "{}: no answer to the connection within 5 s"};
inline constexpr BilingualText kNetUnreachable{"{}: соединиться не удалось", "{}: cannot connect"};
// The server's own words follow where it said any.
inline constexpr BilingualText kNetPortBusy{"{}: порт сервера занят другим пользователем",
                                            "{}: the server's port is busy: another user has it"};
inline constexpr BilingualText kNetServerClosed{"{}: сервер закрыл соединение, не подготовив порт",
                                                "{}: the server closed the connection before the port was ready"};
// A tail for another line, not a line of its own: it starts with a space and lacks the port's
// name, so it can be appended directly. Its one value is what the server said.
inline constexpr BilingualText kNetServerSaid{" (сервер ответил: «{}»)", " (the server said: \"{}\")"};
inline constexpr BilingualText kNetNoNegotiation{
    "{}: сервер ничего не согласовал за 5 с; это сервер RFC 2217? (порт TCP без протокола называется socket://)",
    "{}: the server negotiated nothing within 5 s; is it an RFC 2217 server? (a raw TCP port is named socket://)"};
// The second value is the setting in words. Use this one when there are no two values to compare,
// and kNetSettingAnswered when both the request and the reply are known.
inline constexpr BilingualText kNetSettingRefused{"{}: сервер отказал: {}", "{}: the server refused {}"};
inline constexpr BilingualText kNetSettingAnswered{"{}: сервер отказал: {} (запрошено {}, ответ {})",
                                                   "{}: the server refused {} (asked {}, it answered {})"};
inline constexpr BilingualText kNetSettingUnanswered{"{}: сервер не ответил за 5 с: {}",
                                                     "{}: the server did not answer within 5 s: {}"};

inline constexpr BilingualText kNetTelnetServer{"{}: этот сервер говорит по Telnet: укажите rfc2217://{}",
                                                "{}: this server speaks Telnet: use rfc2217://{}"};

// What the tool asks of an RFC 2217 server, as the faults name it.
inline constexpr BilingualText kNetSettingBinary{"двоичная передача (TRANSMIT-BINARY)",
                                                 "binary transmission (TRANSMIT-BINARY)"};
inline constexpr BilingualText kNetSettingSga{"подавление GO-AHEAD (SUPPRESS-GO-AHEAD)",
                                              "SUPPRESS-GO-AHEAD"};
inline constexpr BilingualText kNetSettingComPort{"управление COM-портом (COM-PORT-OPTION)",
                                                  "the Com Port Control option (COM-PORT-OPTION)"};
// This and the settings after it are phrases to be put inside a fault line: no port name, no "{}"
// and no full stop. They have to read well both after "the server refused" and after a colon.
inline constexpr BilingualText kNetSettingBaud{"скорость", "the rate"};
// Together with the next two this makes 8N1, the line format that the hints in
// texts/outcome_messages.cpp tell the user to check on the device.
inline constexpr BilingualText kNetSettingDataBits{"8 бит данных", "8 data bits"};
inline constexpr BilingualText kNetSettingParity{"без чётности", "no parity"};
inline constexpr BilingualText kNetSettingStopBits{"один стоповый бит", "one stop bit"};
// The device paces an update with XOFF and XON bytes, and the outcome counts them. A server that
// acted on those bytes itself could keep them from the tool, which is why its own flow control is
// to be off, in this direction and in the next.
inline constexpr BilingualText kNetSettingOutboundFlow{"без управления потоком к устройству",
                                                       "no flow control towards the device"};
inline constexpr BilingualText kNetSettingInboundFlow{"без управления потоком от устройства",
                                                      "no flow control from the device"};
inline constexpr BilingualText kNetSettingDtr{"DTR выключен", "DTR off"};
inline constexpr BilingualText kNetSettingRts{"RTS выключен", "RTS off"};

// After an update through a network port: hints that speak of the server and
// the network, not of an adapter, dmesg and --list. "{}" is HOST:PORT.
inline constexpr BilingualText kNetHintPortLost{
    "соединение с сервером порта {} прервалось: проверьте сеть и что сервер (ser2net) работает; почему он закрыл "
    "соединение, скажет его журнал",
    "the connection to the serial server {} broke: check the network and that the server (ser2net) still runs; its "
    "log says why it closed the connection"};
inline constexpr BilingualText kNetHintNoAnswer{
    "включите на устройстве режим обновления, проверьте его питание и провода и что порт сервера {} ведёт к нему "
    "на нужной скорости (--baud)",
    "put the device into update mode; check its power and wiring, and that the server's port {} leads to it at the "
    "rate given (--baud)"};

inline constexpr BilingualText kNetHintFellSilent{
    "после этого устройство не участвовало в обмене: перезапуск, пропало питание или сервер порта {} потерял линию к "
    "нему (его журнал скажет); проверьте и повторите",
    "the device took no part from there on: a reset, lost power, or the serial server {} lost its line to it (its "
    "log says); check and run again"};
// Names both ends the user can check: the cable behind the server, and other users of the same
// server port.
inline constexpr BilingualText kNetHintNoProgress{
    "на линии помехи или с устройством говорит кто-то ещё: проверьте кабель от сервера порта {} к устройству и что "
    "этот порт сервера больше никто не использует",
    "the line carries noise or someone else talks to the device: check the cable from the serial server {} to the "
    "device, and that nothing else uses that server's port"};

// The hint for an update through a network port, where the local one would
// not fit; null where it does.
const BilingualText* NetworkUpdateHint(const UnitOutcome& outcome);

// --loop with a network port.
inline constexpr BilingualText kNetLoopRefused{
    "--loop не работает с сетевым портом {}: уход платы виден только по новым соединениям, а каждое заставляет "
    "сервер заново открыть устройство (многие платы от этого перезапускаются); запускайте обновление для каждой платы",
    "--loop cannot use the network port {}: only connecting again and again would show that a board has left, and "
    "each connection makes the server open the device again (which resets many boards); run one update per board"};

// An update whose connection stopped carrying data: the port, HOST:PORT,
// the image bytes the connection delivered, the image's size.
inline constexpr BilingualText kNetStalled{
    "{}: соединение с {} перестало передавать данные: доставлено {} из {} байт",
    "{}: the connection to {} stopped carrying data after {} of {} bytes"};
// Has no "{}": UpdateMessage hands these words out without passing them through Format, so a mark
// added here would reach the user unfilled.
inline constexpr BilingualText kNetHintStalled{
    "сервер порта или сеть до него пропали (кабель, VPN, межсетевой экран, перезапуск сервера): проверьте, что "
    "сервер доступен, и повторите",
    "the serial server or the network to it went away (a cable, a VPN, a firewall, a restarted server): check that "
    "the server can be reached, and run again"};

// HOST:PORT of a network port name, an IPv6 host in brackets; the name itself
// when it is none.
std::string NetworkEndpoint(const std::string& name);

// --baud.
inline constexpr BilingualText kBadBaud{"--baud: нужна скорость в бодах от 50 до 20000000, а не «{}»",
                                        "--baud needs a rate in baud from 50 to 20000000, not '{}'"};

// What to do about each.
inline constexpr BilingualText kNetHintName{"укажите rfc2217://УЗЕЛ:ПОРТ или socket://УЗЕЛ:ПОРТ (IPv6 в скобках: [::1])",
                                            "give rfc2217://HOST:PORT or socket://HOST:PORT (IPv6 in brackets: [::1])"};
// Host, port, server and reachability are named together, because a failed connection alone does
// not tell which of them is at fault.
inline constexpr BilingualText kNetHintReach{
    "проверьте узел и порт и что сервер порта (ser2net) там запущен и доступен из этой сети",
    "check the host and the port, and that the serial server (ser2net) runs there and can be reached from here"};
inline constexpr BilingualText kNetHintBusy{
    "порт занят, пока другой пользователь не отключится; повторите позже или отключите его на сервере",
    "the port is free again once the other user disconnects; try later, or end that connection on the server"};
inline constexpr BilingualText kNetHintClosed{"посмотрите журнал сервера: возможно, он не предлагает этот порт",
                                              "look at the server's log: it may not offer this port"};
inline constexpr BilingualText kNetHintNegotiation{
    "порт без RFC 2217 (в ser2net: accepter tcp,...) называется socket://УЗЕЛ:ПОРТ",
    "a port without RFC 2217 (ser2net's accepter tcp,...) is named socket://HOST:PORT"};
inline constexpr BilingualText kNetHintTelnet{
    "socket:// — для порта без протокола (в ser2net: accepter tcp,...); порт telnet(rfc2217) называется rfc2217://",
    "socket:// is for a port without a protocol (ser2net's accepter tcp,...); a telnet(rfc2217) port is rfc2217://"};
inline constexpr BilingualText kNetHintSetting{
    "разрешите серверу эту настройку или выберите скорость, которую он умеет (--baud)",
    "let the server change this setting, or choose a rate it can set (--baud)"};
inline constexpr BilingualText kNetHintComPort{
    "порт сервера не в режиме RFC 2217: в ser2net это accepter telnet(rfc2217),tcp,...; порт без него называется socket://УЗЕЛ:ПОРТ",
    "the server's port is not in RFC 2217 mode: in ser2net that is accepter telnet(rfc2217),tcp,...; without it the "
    "port is named socket://HOST:PORT"};
inline constexpr BilingualText kNetHintLookup{
    "проверьте службу имён (/etc/resolv.conf) или укажите адрес узла вместо имени",
    "check the name service (/etc/resolv.conf), or give the host's address instead of its name"};
// Its "{}" is the length of the wait in seconds, so unlike the hints around it this one must be
// formatted before it is shown.
inline constexpr BilingualText kNetHintWaited{
    "сервер порта не был готов за {} с ожидания; проверьте узел и порт и что сервер (ser2net) там запущен",
    "the serial server was not ready in {} s of waiting; check the host and the port, and that the server (ser2net) "
    "runs there"};

// Returns a reference, so there is a hint for each fault; NetworkUpdateHint differs in that it may
// return null. The result is still the pair of languages, and the caller picks one and fills any
// "{}".
const BilingualText& NetworkFailureHint(const serial::NetworkFault& fault);

// What is wrong with a malformed network port name; "{}" is the name.
const BilingualText& BadNameText(serial::AddressFault fault);

// Gives the phrase for a setting in both languages. It is meant as a value for lines such as
// kNetSettingRefused, so pick the same language for the phrase and the line.
const BilingualText& NetworkSettingText(serial::NetworkSetting setting);

// One line about a network port that did not open (OpenDetail::Network).
std::string NetworkOpenText(const serial::OpenResult& opened, uint8_t language);

}  // namespace ravik::texts
