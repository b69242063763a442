#pragma once

// The command line's own texts, beside the window's. "{}" marks where a
// value goes (Format); the values are put in as they are, in order.

#include <initializer_list>
#include <string>
#include <string_view>

#include "texts/texts.h"

namespace ravik::texts {

// Replaces each "{}" of `pattern` with the next value.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> values);

// The wire trace's first line: the program, its version. The trace is a
// file that programs read as well as people, so its header is the same in
// both languages.
inline constexpr const char* kTraceHeader = "# {} {} wire trace: milliseconds since the start, port, event";

// Usage errors.
inline constexpr BilingualText kTryHelp{"Подробнее: ravik-update-cli --help", "Try 'ravik-update-cli --help'."};
inline constexpr BilingualText kExpectedPortsAndFile{"ожидаются ПОРТ... и ФАЙЛ", "expected PORT... and FILE"};
inline constexpr BilingualText kUnknownOption{"неизвестный параметр «{}»", "unknown option '{}'"};
inline constexpr BilingualText kOptionNeedsValue{"параметру {} нужно значение", "{} needs a value"};
inline constexpr BilingualText kOptionTakesNoValue{"параметр {} не принимает значения", "{} takes no value"};
inline constexpr BilingualText kUnknownLanguage{"неизвестный язык «{}» (ru или en)", "unknown language '{}' (ru or en)"};
inline constexpr BilingualText kListTakesNothing{"--list не принимает ПОРТ и ФАЙЛ", "--list takes no PORT or FILE"};
inline constexpr BilingualText kAllTakesOnlyFile{"с --all указывается только ФАЙЛ", "--all takes only FILE"};
inline constexpr BilingualText kPortNamedTwice{"порт {} указан дважды", "port {} is named twice"};
inline constexpr BilingualText kAmbiguousOption{"параметр «{}» неоднозначен ({})", "option '{}' is ambiguous ({})"};
inline constexpr BilingualText kBadSeconds{"параметру {} нужны секунды больше нуля, например 2 или 0.5, а не «{}»",
                                           "{} needs seconds above zero, such as 2 or 0.5, not '{}'"};
inline constexpr BilingualText kBadWaitSeconds{"параметру {} нужны секунды, например 30 или 0 (без предела), а не «{}»",
                                               "{} needs seconds, such as 30 or 0 (no limit), not '{}'"};
inline constexpr BilingualText kLoopNeedsWait{"--loop работает только с --wait", "--loop needs --wait"};
inline constexpr BilingualText kLoopTakesOnePort{"с --loop указывается один ПОРТ", "--loop takes one PORT"};
inline constexpr BilingualText kTraceCannotOpen{"{}: файл трассировки не создаётся: {}",
                                                "{}: the trace file cannot be created: {}"};
inline constexpr BilingualText kTraceNeedsFile{"параметру --trace нужно имя файла (или - для stderr), а не «{}»",
                                              "--trace needs a file name (or - for stderr), not '{}'"};
inline constexpr BilingualText kTraceNotAFile{"{}: трассировка пишется только в обычный файл",
                                              "{}: the trace goes only into a regular file"};
inline constexpr BilingualText kTraceIsTheImage{"{}: это файл образа; трассировке нужен другой файл",
                                                "{}: that is the image; the trace needs a file of its own"};
inline constexpr BilingualText kTraceIsAPort{"{}: это порт; трассировке нужен файл",
                                             "{}: that is a port; the trace needs a file"};
inline constexpr BilingualText kWaitTakesEquals{"--wait принимает секунды только после «=»: --wait={}",
                                                "--wait takes its seconds only after '=': --wait={}"};
inline constexpr BilingualText kListTakesNoAll{"--list показывает все порты; --all только для обновления",
                                               "--list shows every port; --all is for an update only"};
inline constexpr BilingualText kEmptyPortName{"пустое имя порта", "an empty port name"};
inline constexpr BilingualText kEmptyImageName{"пустое имя файла образа", "an empty image file name"};
// A value option that took the next word, which left too few for PORT and
// FILE: the option, the word.
inline constexpr BilingualText kValueTookThePort{
    "{} взял «{}» как своё значение, и ПОРТ не остался; укажите значение после «=»: {}=ФАЙЛ ПОРТ... ФАЙЛ",
    "{} took '{}' as its value, which left no PORT; give the value after '=': {}=FILE PORT... FILE"};
inline constexpr BilingualText kPortIsAFile{"{} — это файл, а не порт: образ указывается один, последним",
                                            "{} is a file, not a port: give one image, last"};
inline constexpr BilingualText kPortIsAFolder{"{} — это папка, а не порт: укажите порты, затем один образ",
                                              "{} is a folder, not a port: give the ports, then one image"};
inline constexpr BilingualText kTraceWriteFailed{
    "{}: файл трассировки записан не полностью; прежний файл оставлен как был",
    "{}: the trace file could not be written in full; the file there before is left as it was"};
inline constexpr BilingualText kTraceWouldReplace{
    "{}: файл уже есть и это не трассировка; укажите новый файл",
    "{}: the file exists and is not a trace; give a new file for the trace"};

// --log: the file a bench keeps its history in.
inline constexpr BilingualText kLogNeedsFile{"параметру --log нужно имя файла, а не «{}»",
                                            "--log needs a file name, not '{}'"};
inline constexpr BilingualText kLogNotAFile{"{}: журнал пишется только в обычный файл",
                                            "{}: the log goes only into a regular file"};
inline constexpr BilingualText kLogUnreadable{"{}: журнал не читается: {}", "{}: the log cannot be read: {}"};
inline constexpr BilingualText kLogNotOurs{
    "{}: это не журнал ravik-update-cli (его первая строка не итог --json); укажите новый файл или журнал "
    "ravik-update-cli",
    "{}: not a log of ravik-update-cli (its first line is no --json outcome); name a new file or a log of "
    "ravik-update-cli"};
inline constexpr BilingualText kLogIsTheImage{"{}: это файл образа; журналу нужен другой файл",
                                              "{}: that is the image; the log needs a file of its own"};
inline constexpr BilingualText kLogIsTheTrace{"{}: это файл трассировки; журналу нужен другой файл",
                                              "{}: that is the trace file; the log needs a file of its own"};
inline constexpr BilingualText kLogIsAPort{"{}: это порт; журналу нужен файл", "{}: that is a port; the log needs a file"};
inline constexpr BilingualText kLogCannotOpen{"{}: журнал не открывается: {}", "{}: the log cannot be opened: {}"};
inline constexpr BilingualText kLogWriteFailed{"{}: журнал не записан: {}; следующие устройства не обновляются",
                                               "{}: the log could not be written: {}; no further board is updated"};

// --wait-gone, once on a terminal.
inline constexpr BilingualText kWaitingForGone{"{}: ожидание, пока устройство отключат...",
                                               "{}: waiting for the board to be unplugged..."};

// --list on standard error: a port that is there but left out, and no port.
inline constexpr BilingualText kPortNotListed{"{} не показан: {}", "{} is not listed: {}"};
// The device folder, on Linux; Windows has no folder to name.
inline constexpr BilingualText kNoPortPresent = ForThisSystem(
    {"{}: нет ни одного последовательного порта COM0..COM24: подключите устройство и повторите --list; "
     "порт с другим именем можно указать путём: ravik-update-cli /dev/ИМЯ ФАЙЛ",
     "{}: no serial port COM0..COM24 is present: connect the device and run --list again; "
     "a port under another name can be given as a path: ravik-update-cli /dev/NAME FILE"},
    {"нет ни одного последовательного порта COM0..COM24: подключите устройство и повторите --list; "
     "Диспетчер устройств показывает COM-имена в разделе «Порты (COM и LPT)»",
     "no serial port COM0..COM24 is present: connect the device and run --list again; "
     "the Device Manager shows the COM names under Ports (COM & LPT)"});

// --list's columns, and the word for a field the port does not have.
inline constexpr BilingualText kListColumnCom{"COM", "COM"};
inline constexpr BilingualText kListColumnDevice{"УСТРОЙСТВО", "DEVICE"};
inline constexpr BilingualText kListColumnKind{"ТИП", "TYPE"};
inline constexpr BilingualText kListColumnUsbId{"USB ID", "USB ID"};
inline constexpr BilingualText kListColumnManufacturer{"ИЗГОТОВИТЕЛЬ", "MANUFACTURER"};
inline constexpr BilingualText kListColumnProduct{"ИЗДЕЛИЕ", "PRODUCT"};
inline constexpr BilingualText kListColumnSerial{"СЕРИЙНЫЙ НОМЕР", "SERIAL"};
// The last column: a Linux adapter's link that stays when it is plugged in
// elsewhere; the name Windows shows for the port in the Device Manager.
inline constexpr BilingualText kListColumnById = ForThisSystem({"ПОСТОЯННОЕ ИМЯ", "BY-ID LINK"},
                                                               {"ИМЯ В СИСТЕМЕ", "FRIENDLY NAME"});
inline constexpr BilingualText kListNone{"-", "-"};

// --all found no adapter, but ports of other kinds it leaves out.
inline constexpr BilingualText kAllPassedOver = ForThisSystem(
    {"--all берёт только USB-адаптеры (ttyUSB, ttyACM); не взяты: {}; такой порт указывается по имени",
     "--all takes USB adapters only (ttyUSB, ttyACM); left out: {}; name such a port to update it"},
    {"--all берёт только USB-адаптеры, которые система опознала; не взяты: {}; такой порт указывается по имени",
     "--all takes only the USB adapters that the system identifies; left out: {}; name such a port to update it"});

// On a terminal, when a device has not answered for a while.
inline constexpr BilingualText kWaitingForDevice{"ожидание устройства на {}...", "waiting for the device on {}..."};

// Several ports: states of a row, and the start line.
inline constexpr BilingualText kStateWaiting{"ждёт устройство", "waiting for the device"};
inline constexpr BilingualText kStateSending{"передача", "sending"};
inline constexpr BilingualText kStarted{"начато", "started"};

// The summary table's head.
inline constexpr BilingualText kColumnPort{"ПОРТ", "PORT"};
inline constexpr BilingualText kColumnCode{"КОД", "CODE"};
inline constexpr BilingualText kColumnOutcome{"ИСХОД", "OUTCOME"};
inline constexpr BilingualText kColumnBytes{"БАЙТ", "BYTES"};
inline constexpr BilingualText kColumnTime{"ВРЕМЯ", "TIME"};
inline constexpr BilingualText kSeconds{"{} с", "{} s"};

// The bar and the closing line of each port: sizes, rates, times.
inline constexpr BilingualText kAmountBytes{"{} Б", "{} B"};
inline constexpr BilingualText kAmountKiB{"{} КиБ", "{} KiB"};
inline constexpr BilingualText kAmountMiB{"{} МиБ", "{} MiB"};
inline constexpr BilingualText kPerSecond{"{}/с", "{}/s"};
inline constexpr BilingualText kBarDoneOf{"{}/{}", "{}/{}"};  // "32.0/64.0 KiB"
inline constexpr BilingualText kBarLeft{"осталось {}", "{} left"};
// Bytes, seconds, rate, share of the line's rate.
inline constexpr BilingualText kClosingFigures{"{} байт за {} с, {}, {} от скорости линии",
                                               "{} bytes in {} s, {}, {} of the line"};

// The output itself could not be written (a full disk): the system's words.
inline constexpr BilingualText kStdoutFailed{"стандартный вывод не записан: {}", "standard output could not be written: {}"};
inline constexpr BilingualText kStderrFailed{"стандартный вывод ошибок не записан: {}",
                                             "standard error could not be written: {}"};

// A stop request came while the output's reader was not taking it: the
// program ends with the updates' status and drops the rest.
inline constexpr BilingualText kOutputDroppedAtStop{
    "остановлено: вывод, который не был прочитан, отброшен",
    "stopped: the output that was not yet read is dropped"};

// The help text, as this system's users name ports and stop programs.
std::string UsageText(uint8_t language);

}  // namespace ravik::texts
