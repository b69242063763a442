/*
 * Supplies the wording for each way an update can end, for complaints about the image file, for
 * waiting notices and for verbose steps. Nothing here runs: each constant pairs Russian with
 * English, in that order, and Format later fills the markers from left to right. The number and
 * order of values is therefore a contract between a pattern and its callers that the compiler does
 * not check, and both languages must keep the same order. Where advice depends on the system,
 * ForThisSystem takes the Linux pair first and the Windows pair second.
 */
#pragma once

// What the command line tells a person about one update: a first line that
// names the port, the outcome and its cause with the figures, and a second
// line that says what to do. "{}" marks where a value goes (Format).

#include "texts/texts.h"

namespace ravik::texts {

// First lines, by outcome. The port comes first in every one.
inline constexpr BilingualText kLineComplete{"{}: готово: устройство подтвердило {} байт с CRC-32 {}",
                                             "{}: complete: the device confirmed {} bytes with CRC-32 {}"};
// Values: the port, then the cause. One line serves every cause; the advice that differs by cause
// is in the hints from kHintNoSuchPort to kHintPortOther.
inline constexpr BilingualText kLineOpenFailed{"{}: порт не открывается: {}", "{}: the port cannot be opened: {}"};
// Values: port, cause, bytes done, image size. The cause sits in the middle, so a caller that
// appends it last would print it as a byte count.
inline constexpr BilingualText kLinePortFailed{"{}: отказ порта во время обновления ({}) после {} из {} байт",
                                               "{}: the port failed during the update ({}) after {} of {} bytes"};
// For a stop after image bytes went out. It differs from the next two lines in its warning: part
// of a new image may now be in the device, which is why kHintStopped asks for another full run.
inline constexpr BilingualText kLineStopped{
    "{}: остановлено после {} из {} байт; в устройстве может остаться неполный образ",
    "{}: stopped after {} of {} bytes; the device may hold a partial image"};
// The only one of the three stop lines that promises nothing of the image was sent because the
// update had not begun. It takes the port alone, with no byte counts.
inline constexpr BilingualText kLineStoppedEarly{"{}: остановлено до начала обновления: ни один байт образа не отправлен",
                                                 "{}: stopped before the update began: no byte of the image was sent"};
// The case between the other two stops: the header has gone out, the image has not. The device has
// already received something, so a text that calls it untouched would be wrong after this line.
inline constexpr BilingualText kLineStoppedNoImage{"{}: остановлено до передачи образа (отправлен только заголовок)",
                                                   "{}: stopped before any of the image was sent (only the header went out)"};
inline constexpr BilingualText kLineIncomplete{"{}: образ передан не полностью: {} из {} байт",
                                               "{}: image not sent in full: {} of {} bytes"};
// Values: the port, then the bytes sent without a single XOFF. A device that reads the image is
// expected to pause the stream at some point, so none at all suggests that nobody was listening;
// kHintNoPause therefore starts with update mode and wiring.
inline constexpr BilingualText kLineNoPause{
    "{}: устройство ни разу не приостановило передачу: ни одного XOFF за {} байт",
    "{}: the device never paused the stream: no XOFF while {} bytes were sent"};
// Values: port, bytes received, image size. With ttyUSB0, 65530 and 65536 it reads "ttyUSB0:
// length mismatch: the device received 65530 bytes, the image has 65536", so 6 bytes went missing.
inline constexpr BilingualText kLineLength{"{}: не совпадает длина: устройство получило {} байт, а в образе {}",
                                           "{}: length mismatch: the device received {} bytes, the image has {}"};
// Values: port, the device's CRC, the byte count it covers, the image's CRC. The count stands
// between the two checksums; passing both checksums side by side would print the image's CRC as a
// number of bytes.
inline constexpr BilingualText kLineCrc{"{}: не совпадает CRC-32: устройство сообщило {} для {} байт, а у образа {}",
                                        "{}: CRC-32 mismatch: the device reported {} for {} bytes, the image has {}"};
// No answer at all, so the only figure is the time waited, in seconds. Once the device has
// answered, a later silence belongs to kLineFellSilent, which gives bytes instead.
inline constexpr BilingualText kLineSilent{"{}: нет ответа от устройства за {} с",
                                           "{}: timeout: no answer from the device within {} s"};
inline constexpr BilingualText kLineFellSilent{"{}: устройство перестало отвечать, получив {} из {} байт",
                                               "{}: timeout: the device stopped answering after {} of {} bytes"};

// Second lines: what to do.
inline constexpr BilingualText kHintPortLost = ForThisSystem(
    {"адаптер отключён или обесточен, либо плохо держится кабель (это покажет dmesg); подключите и повторите",
     "the adapter was unplugged or lost power, or the cable is loose (dmesg shows it); plug it in and run again"},
    {"адаптер отключён или обесточен, либо плохо держится кабель (это покажет Диспетчер устройств); подключите и "
     "повторите",
     "the adapter was unplugged or lost power, or the cable is loose (the Device Manager shows it); plug it in and "
     "run again"});
inline constexpr BilingualText kHintStopped{"повторите обновление, чтобы записать образ целиком",
                                            "run the update again to write the whole image"};
// Its claim that the device was not touched holds only when nothing was sent. It suits
// kLineStoppedEarly and not kLineStoppedNoImage, after which the header is already out.
inline constexpr BilingualText kHintStoppedEarly{"устройство не тронуто; повторите, когда будете готовы",
                                                 "the device was not touched; run again when ready"};
inline constexpr BilingualText kHintIncomplete{"повторите обновление; если повторится, проверьте кабель",
                                               "run the update again; if it happens again, check the cable"};
// The two systems differ only in that Windows users are not sent to dmesg. A change to the wiring
// advice has to be made in all four strings.
inline constexpr BilingualText kHintNoPause = ForThisSystem(
    {"включите на устройстве режим обновления и проверьте провода (TX к RX, RX к TX, земля) и порт (--list, dmesg)",
     "put the device into update mode; check the wiring (TX to RX, RX to TX, ground) and the port (--list, dmesg)"},
    {"включите на устройстве режим обновления и проверьте провода (TX к RX, RX к TX, земля) и порт (--list)",
     "put the device into update mode; check the wiring (TX to RX, RX to TX, ground) and the port (--list)"});
// The value is the line's rate: 115200 gives "uses 115200 8N1", that is 8 data bits, no parity and
// one stop bit. Lost bytes show as a wrong length and altered bytes as a wrong CRC, so the advice
// covers both.
inline constexpr BilingualText kHintLine{
    "байты потерялись или исказились на линии: проверьте кабель, землю и что устройство работает на {} 8N1; "
    "повторите",
    "bytes were lost or corrupted on the line: check the cable, the ground and that the device uses {} 8N1; "
    "run again"};
// For a device that never answered, hence --answer-timeout, which governs the first answer.
// Raising --timeout would not help here, as that one starts to count after the first answer.
inline constexpr BilingualText kHintSilent = ForThisSystem(
    {"включите режим обновления, проверьте питание, провода и порт (--list, dmesg); если устройство сначала "
     "стирает память: --answer-timeout=СЕКУНДЫ",
     "put the device into update mode; check power, wiring and the port (--list, dmesg); for a device that erases "
     "its flash first: --answer-timeout=SECONDS"},
    {"включите режим обновления, проверьте питание, провода и порт (--list); если устройство сначала "
     "стирает память: --answer-timeout=СЕКУНДЫ",
     "put the device into update mode; check power, wiring and the port (--list); for a device that erases "
     "its flash first: --answer-timeout=SECONDS"});
// The counterpart for a device that answered and then went quiet, hence --timeout. Wiring and
// update mode are not mentioned, since the earlier answer shows that both worked.
inline constexpr BilingualText kHintFellSilent{
    "проверьте питание и кабель; если устройство долго стирает память: --timeout=СЕКУНДЫ",
    "check power and the cable; for a device with long flash erases: --timeout=SECONDS"};
inline constexpr BilingualText kHintNoSuchPort = ForThisSystem(
    {"проверьте имя: ravik-update-cli --list (имя нового адаптера покажет dmesg); --wait дождётся порта",
     "check the name with ravik-update-cli --list (dmesg shows the name of an adapter just plugged in); --wait "
     "waits for the port"},
    {"проверьте имя: ravik-update-cli --list (COM-имя нового адаптера покажет Диспетчер устройств, «Порты (COM и "
     "LPT)»); --wait дождётся порта",
     "check the name with ravik-update-cli --list (the Device Manager shows the COM name of an adapter just "
     "plugged in, under Ports (COM & LPT)); --wait waits for the port"});
// After --wait ran out: the seconds waited.
inline constexpr BilingualText kHintWaitedForPort = ForThisSystem(
    {"порт не появился за {} с ожидания; проверьте имя: ravik-update-cli --list (имя нового адаптера покажет dmesg)",
     "the port did not appear in {} s of waiting; check the name with ravik-update-cli --list (dmesg shows the "
     "name of an adapter just plugged in)"},
    {"порт не появился за {} с ожидания; проверьте имя: ravik-update-cli --list (COM-имя нового адаптера покажет "
     "Диспетчер устройств)",
     "the port did not appear in {} s of waiting; check the name with ravik-update-cli --list (the Device Manager "
     "shows the COM name of an adapter just plugged in)"});
// The warning about another copy matters because killing it in mid-update can leave its device
// with a partial image. Each system names the programs its users are likely to find on the port.
inline constexpr BilingualText kHintBusy = ForThisSystem(
    {"закройте программу, которая держит порт (терминал, ModemManager), и повторите; если это другая копия "
     "ravik-update-cli, она может быть посреди обновления: дождитесь её конца",
     "close the program that holds the port (a terminal program, ModemManager) and run again; if it is another "
     "ravik-update-cli, it may be in the middle of an update: let it finish"},
    {"закройте программу, которая держит порт (терминал, монитор порта, окно Ravik Update), и повторите; если это "
     "другая копия ravik-update-cli, она может быть посреди обновления: дождитесь её конца",
     "close the program that holds the port (a terminal program, a serial monitor, the Ravik Update window) and "
     "run again; if it is another ravik-update-cli, it may be in the middle of an update: let it finish"});
// The -a is essential: usermod -G without it takes the user out of every supplementary group not
// listed. The new login is needed because a running session keeps the groups it began with.
inline constexpr BilingualText kHintForbidden = ForThisSystem(
    {"войдите в группу dialout (sudo usermod -aG dialout $USER, затем войдите в систему заново)",
     "join the dialout group (sudo usermod -aG dialout $USER, then log in again)"},
    {"попросите администратора дать вам доступ к порту", "ask the administrator for access to the port"});
// The exclusive flag with no holder in sight: the path on a serial device.
inline constexpr BilingualText kHintExclusive{
    "найдите, кто держит порт: sudo fuser -v {}; закройте эту программу или переподключите адаптер, и повторите",
    "find who holds it: sudo fuser -v {}; close that program, or unplug the adapter and plug it in again, then run "
    "again"};
// A pseudo-terminal has no adapter to unplug, so the remedy lies with the program at its other
// end. Unlike kHintExclusive it has no marker, and a path passed to it would be dropped by Format.
inline constexpr BilingualText kHintExclusivePty{
    "перезапустите программу на другой стороне терминала (симулятор устройства, мост): это снимает режим; "
    "затем повторите",
    "restart the program on the terminal's other side (the device simulator or a bridge), which clears the flag, "
    "then run again"};
inline constexpr BilingualText kHintNotSerial{"укажите последовательный порт: их показывает ravik-update-cli --list",
                                              "name a serial port: ravik-update-cli --list shows them"};
inline constexpr BilingualText kHintPortOther = ForThisSystem(
    {"проверьте порт: ravik-update-cli --list, dmesg", "check the port with ravik-update-cli --list and dmesg"},
    {"проверьте порт: ravik-update-cli --list, Диспетчер устройств",
     "check the port with ravik-update-cli --list and the Device Manager"});

// The image file.
inline constexpr BilingualText kLineImageUnusable{"{}: файл не подходит: {}", "{}: the file cannot be used: {}"};
// 16,777,215 is 2^24 - 1, one byte less than 16 MiB. The figure is typed into both strings, with
// spaces in Russian and commas in English, so a changed limit must be edited in each.
inline constexpr BilingualText kHintImage{"укажите файл образа прошивки (двоичный, не длиннее 16 777 215 байт)",
                                          "name the firmware image file (raw binary, at most 16,777,215 bytes)"};
// Values: the file, then its format. This line refuses the file and kHintConvert offers the way
// out; with --force, kForcedNotRaw announces the same fact and the write goes ahead.
inline constexpr BilingualText kLineNotRaw{"{}: файл в формате {}, а не двоичный образ; устройство получило бы его как есть",
                                           "{}: the file is in {} format, not a raw binary image; the device would get "
                                           "it as it stands"};
// The value is a whole conversion command, placed where a person can copy it from the line.
inline constexpr BilingualText kHintConvert{"преобразуйте его: {} (или запишите как есть с --force)",
                                            "convert it: {} (or write it as it stands with --force)"};
inline constexpr BilingualText kForcedNotRaw{"{}: файл в формате {} записывается как есть (--force)",
                                             "{}: writing the file in {} format as it stands (--force)"};
// --all with nothing to update.
// The device folder, on Linux; Windows has no folder to name.
inline constexpr BilingualText kLineNoPortForAll = ForThisSystem(
    {"{}: нет ни одного USB-адаптера, который можно открыть", "{}: no USB adapter that can be opened"},
    {"--all: нет ни одного USB-адаптера, который можно открыть", "--all: no USB adapter that can be opened"});
inline constexpr BilingualText kHintNoPortForAll{
    "подключите устройство; --list скажет, почему порт не подходит; --wait дождётся порта",
    "connect the device; --list says why a port is left out; --wait waits for one"};

// --wait and --loop, once on a terminal.
inline constexpr BilingualText kWaitingForPort{"ожидание порта {}...", "waiting for {} to appear..."};
// Only the Linux pattern has a marker. A caller can still pass the folder on both systems: "/dev"
// gives "waiting for a USB adapter in /dev..." on Linux, and on Windows Format finds no marker and
// leaves the value out.
inline constexpr BilingualText kWaitingForAnyPort = ForThisSystem(
    {"ожидание USB-адаптера в {}...", "waiting for a USB adapter in {}..."},
    {"ожидание USB-адаптера...", "waiting for a USB adapter..."});
inline constexpr BilingualText kWaitingForNextBoard{"{}: ожидание следующего устройства (отключите это)...",
                                                    "{}: waiting for the next board (unplug this one)..."};
// Values: all boards, those updated, those that failed, for example 10, 9 and 1.
inline constexpr BilingualText kLoopSummary{"устройств: {}, обновлено: {}, с ошибкой: {}",
                                            "boards: {}, updated: {}, failed: {}"};

// -v: the steps of each update, on standard error.
inline constexpr BilingualText kStepOpened{"{}: порт открыт ({})", "{}: port opened ({})"};
// If this is the last step shown, the header went out and no answer came, the situation that
// kLineSilent reports.
inline constexpr BilingualText kStepAwaitingAnswer{"{}: заголовок отправлен, ожидание ответа устройства",
                                                   "{}: header sent, waiting for the device's answer"};
inline constexpr BilingualText kStepStreaming{"{}: передача образа", "{}: sending the image"};
// Sending the last image byte is not the end: this handshake and the device's report still follow,
// so success must not be announced here.
inline constexpr BilingualText kStepEndHandshake{"{}: образ передан, завершающий обмен XON",
                                                 "{}: image sent, end handshake (XONs)"};
inline constexpr BilingualText kStepSettling{"{}: ожидание отчёта устройства", "{}: waiting for the device's report"};
inline constexpr BilingualText kStepReadingReport{"{}: чтение отчёта", "{}: reading the report"};
inline constexpr BilingualText kStepDone{"{}: завершено: {}", "{}: done: {}"};

}  // namespace ravik::texts
