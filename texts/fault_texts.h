#pragma once

// Why a port did not open and why an image cannot be used, in words: the port
// layer and the image library report what they found, and these turn it into
// what a person reads. The values from the system (paths, program names, the
// system's own messages) go in as they are; a front end that prints to a
// terminal escapes them there.

#include <cstdint>
#include <string>

#include "image/firmware_image.h"
#include "serial/port.h"
#include "texts/texts.h"

namespace ravik::texts {

// The image file, and why it cannot be used.
inline constexpr BilingualText kImageEmpty{"файл пуст", "the file is empty"};
inline constexpr BilingualText kImageCannotOpen{"файл не открывается", "the file cannot be opened"};
inline constexpr BilingualText kImageHeld{"файл занят другой программой", "the file is held by another program"};
inline constexpr BilingualText kImageNotRegular{"это не обычный файл", "not a regular file"};
inline constexpr BilingualText kImageTooLarge{"файл размером 4 ГиБ или больше", "the file is 4 GiB or larger"};
inline constexpr BilingualText kImageNoMemory{"не хватает памяти для файла", "not enough memory for the file"};
inline constexpr BilingualText kImageShortRead{"файл не удалось прочитать целиком", "the file could not be read whole"};
inline constexpr BilingualText kImageChanged{"файл изменился, пока его читали", "the file changed while it was read"};
inline constexpr BilingualText kImageTooLong{"файл длиннее 16 777 215 байт, а больше устройству не сообщить",
                                             "the file is longer than 16,777,215 bytes, the most a device can be told"};
// After the command that converts an ELF file of a machine with no usual
// toolchain named: the machine's number (e_machine).
inline constexpr BilingualText kElfOtherMachine{
    "(машина ELF {}: objcopy читает файл как ELF общего вида; подойдёт и objcopy из набора инструментов этой машины)",
    "(ELF machine {}: objcopy reads the file as a generic ELF file; the objcopy of that machine's toolchain works "
    "as well)"};

// A port, by what the open found. The path comes first in every line.
inline constexpr BilingualText kPortOpened{"{}: открыт", "{}: opened"};
inline constexpr BilingualText kPortMissing{"{}: нет такого порта", "{}: no such port"};
inline constexpr BilingualText kPortNoUart{"{}: нет такого порта (ядро не нашло UART для {})",
                                           "{}: no such port (the kernel found no UART behind {})"};
inline constexpr BilingualText kPortBusy{"{}: порт занят другой программой", "{}: the port is held by another program"};
// Holders: program, process id; then the lock file where there is one.
inline constexpr BilingualText kPortHeldOpen{"{}: порт занят программой {} (процесс {})",
                                             "{}: the port is held by another program ({} (process {}) has it open)"};
inline constexpr BilingualText kPortHeldOpenUnnamed{
    "{}: порт занят другой программой (процесс {})",
    "{}: the port is held by another program (a program (process {}) has it open)"};
inline constexpr BilingualText kPortLockHeld{
    "{}: порт занят программой {} (процесс {}), у неё файл блокировки {}",
    "{}: the port is held by another program ({} (process {}) holds the lock file {})"};
inline constexpr BilingualText kPortLockHeldUnnamed{
    "{}: порт занят другой программой (процесс {}), у неё файл блокировки {}",
    "{}: the port is held by another program (a program (process {}) holds the lock file {})"};
inline constexpr BilingualText kPortLockInTheWay{"{}: порт занят: мешает файл блокировки {}",
                                                 "{}: the port is held by another program (the lock file {} is in the way)"};
inline constexpr BilingualText kPortLockBeingWritten{
    "{}: порт занят: другая программа только что создала файл блокировки {} и ещё не записала в него свой номер",
    "{}: the port is held by another program (the lock file {} was made a moment ago and its owner is still "
    "writing it)"};
inline constexpr BilingualText kPortHeldHere{"{}: порт уже занят этой программой",
                                             "{}: the port is held by another program (this program has it already)"};
// An exclusive flag with no holder in sight: on a serial device, a holder we
// may not see (another user's, a container's); on a pseudo-terminal, most
// often one that ended without clearing it, since the flag lasts as long as
// the other side keeps the terminal.
inline constexpr BilingualText kPortExclusive{
    "{}: порт занят: у него стоит монопольный режим, но ни одна видимая нам программа его не держит (его может "
    "держать программа другого пользователя или контейнера, либо режим оставила программа, завершившаяся без "
    "закрытия порта)",
    "{}: the port is held by another program (its exclusive flag is set, but no program we can see has it open: "
    "a program of another user or in a container may hold it, or one that ended without closing it left the "
    "flag)"};
inline constexpr BilingualText kPortExclusivePty{
    "{}: порт занят: у псевдотерминала стоит монопольный режим, но ни одна программа его не держит (режим оставила "
    "программа, завершившаяся без закрытия порта; он держится, пока открыта другая сторона терминала)",
    "{}: the port is held by another program (the pseudo-terminal's exclusive flag is set, but no program has it "
    "open: a program that ended without closing it left the flag, which stays while the terminal's other side is "
    "open)"};
inline constexpr BilingualText kPortFlocked{"{}: порт занят: другая программа заблокировала его",
                                            "{}: the port is held by another program (another program has locked it)"};
inline constexpr BilingualText kPortNotSerial{"{}: это не последовательный порт", "{}: not a serial port"};
inline constexpr BilingualText kPortForbidden{"{}: нет прав на порт", "{}: permission denied"};
// The device's rights: owner, group, mode as ls shows it, mode in octal;
// then the group to join twice, or the owner.
inline constexpr BilingualText kPortForbiddenJoin{
    "{}: нет прав на порт (владелец {}, группа {}, права {} ({}); войдите в группу «{}»: sudo usermod -aG {} $USER, "
    "затем войдите в систему заново)",
    "{}: permission denied (owner {}, group {}, mode {} ({}); join the '{}' group: sudo usermod -aG {} $USER, "
    "then log in again)"};
inline constexpr BilingualText kPortForbiddenOwnerOnly{
    "{}: нет прав на порт (владелец {}, группа {}, права {} ({}); открыть его может только {})",
    "{}: permission denied (owner {}, group {}, mode {} ({}); only {} may open it)"};
// What to do when only the owner may open the port (no group to join would
// help): the owner, twice. The example rule that comes with the package gives
// the adapters to the user at the seat.
inline constexpr BilingualText kHintOwnerOnly{
    "попросите у {} или у администратора доступ к порту (например, правило udev "
    "/usr/share/doc/ravik-update-cli/examples/72-ravik-update-seat-access.rules даёт адаптеры тому, кто сидит "
    "за компьютером) или запустите программу от имени {}",
    "ask {} or the administrator for access to the port (for instance, the udev rule "
    "/usr/share/doc/ravik-update-cli/examples/72-ravik-update-seat-access.rules gives the adapters to the user "
    "at the seat), or run the tool as {}"};
inline constexpr BilingualText kPortUnusable{"{}: порт не открывается", "{}: the port cannot be opened"};

// A port that opened but would not take the update's line. The path, then
// the rate asked (and the rate the port reports instead), or the setting.
inline constexpr BilingualText kPortRateRefused{"{}: порт не принимает скорость {} бод",
                                                "{}: the port does not take the rate of {} baud"};
inline constexpr BilingualText kPortRateNotKept{"{}: порту задана скорость {} бод, но он работает на {} бод",
                                                "{}: the port was set to {} baud but runs at {} baud"};
inline constexpr BilingualText kPortSettingsUnreadable{"{}: не удаётся прочитать настройки порта",
                                                       "{}: the port's settings cannot be read"};
inline constexpr BilingualText kPortSettingRefused{"{}: порт не принимает настройку линии: {}",
                                                   "{}: the port does not take the line setting: {}"};
inline constexpr BilingualText kPortSettingNotKept{"{}: порт не сохраняет настройку линии: {}",
                                                   "{}: the port does not keep the line setting: {}"};
// The settings themselves, for the two lines above.
inline constexpr BilingualText kSettingQueues{"очереди драйвера по 8096 байт", "driver queues of 8096 bytes"};
inline constexpr BilingualText kSettingLineForm{
    "8 бит данных, без чётности, 1 стоповый бит, байты без преобразования, без управления потоком",
    "8 data bits, no parity, one stop bit, raw bytes, no flow control"};
inline constexpr BilingualText kSettingDataFormat{"8 бит данных, без чётности, 1 стоповый бит",
                                                  "8 data bits, no parity, one stop bit"};
inline constexpr BilingualText kSettingRawBytes{"байты без преобразования (без правки строк и без эха)",
                                                "raw bytes (no translation, no line editing, no echo)"};
inline constexpr BilingualText kSettingFlowControl{"без управления потоком (ни XON/XOFF, ни RTS/CTS)",
                                                   "no flow control (neither XON/XOFF nor RTS/CTS)"};
inline constexpr BilingualText kSettingModemLines{"DTR и RTS выключены", "DTR and RTS off"};
inline constexpr BilingualText kSettingTimeouts{"без тайм-аутов чтения и записи", "no read or write time-outs"};

// One line about an open: "<path>: <what is wrong> (<what was found>)", or
// "<path>: opened" for a port that opened.
std::string OpenResultText(const serial::OpenResult& opened, uint8_t language);

// What to do about an open that failed this way.
const BilingualText& OpenFailureHint(serial::OpenError error);

// What to do about this open, where its findings change the advice (a port
// that only its owner may open), in `language`.
std::string OpenFailureHint(const serial::OpenResult& opened, uint8_t language);

// The system's reason for a failed call, as the message shows it: in Russian
// words for the common errors (no such file, permission denied, a folder,
// busy, no such device, ...), otherwise the system's own text, which is
// usually English. `sysError` is the platform's number (errno, or a Windows
// error code); empty when the system gave no reason.
std::string SystemReasonText(int sysError, const std::string& systemMessage, uint8_t language);

// The C library's reason (an errno value) for a failed write or open of a
// file or a stream: Russian words for the common ones, else the C library's
// own text.
std::string ErrnoReasonText(int errnoValue, uint8_t language);

// Why an image cannot be used; `empty` for a file that loaded with no bytes.
std::string LoadFailureText(const LoadResult& load, bool empty, uint8_t language);

}  // namespace ravik::texts
