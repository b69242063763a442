#pragma once

// Why a port across the network did not open, in words, and the words of the
// rate option. The open-fault words (fault_texts) hand a network fault here.

#include <cstdint>
#include <string>

#include "serial/network_port.h"
#include "serial/port.h"
#include "texts/texts.h"

namespace ravik::texts {

// Each begins with the port's name as given.
inline constexpr BilingualText kNetBadName{
    "{}: это не имя сетевого порта; укажите rfc2217://УЗЕЛ:ПОРТ или socket://УЗЕЛ:ПОРТ",
    "{}: not a network port name; give rfc2217://HOST:PORT or socket://HOST:PORT"};
inline constexpr BilingualText kNetNoSuchHost{"{}: нет такого узла: {}", "{}: no such host: {}"};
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
inline constexpr BilingualText kNetServerSaid{" (сервер ответил: «{}»)", " (the server said: \"{}\")"};
inline constexpr BilingualText kNetNoNegotiation{
    "{}: сервер ничего не согласовал за 5 с; это сервер RFC 2217? (порт TCP без протокола называется socket://)",
    "{}: the server negotiated nothing within 5 s; is it an RFC 2217 server? (a raw TCP port is named socket://)"};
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
inline constexpr BilingualText kNetSettingBaud{"скорость", "the rate"};
inline constexpr BilingualText kNetSettingDataBits{"8 бит данных", "8 data bits"};
inline constexpr BilingualText kNetSettingParity{"без чётности", "no parity"};
inline constexpr BilingualText kNetSettingStopBits{"один стоповый бит", "one stop bit"};
inline constexpr BilingualText kNetSettingOutboundFlow{"без управления потоком к устройству",
                                                       "no flow control towards the device"};
inline constexpr BilingualText kNetSettingInboundFlow{"без управления потоком от устройства",
                                                      "no flow control from the device"};
inline constexpr BilingualText kNetSettingDtr{"DTR выключен", "DTR off"};
inline constexpr BilingualText kNetSettingRts{"RTS выключен", "RTS off"};

// An update whose connection stopped carrying data: the port, HOST:PORT,
// the image bytes the connection delivered, the image's size.
inline constexpr BilingualText kNetStalled{
    "{}: соединение с {} перестало передавать данные: доставлено {} из {} байт",
    "{}: the connection to {} stopped carrying data after {} of {} bytes"};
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

const BilingualText& NetworkFailureHint(const serial::NetworkFault& fault);

const BilingualText& NetworkSettingText(serial::NetworkSetting setting);

// One line about a network port that did not open (OpenDetail::Network).
std::string NetworkOpenText(const serial::OpenResult& opened, uint8_t language);

}  // namespace ravik::texts
