/*
 * Fills value markers in message patterns and puts together the command line's help. Format is a
 * plain one-pass substitution that never fails: markers and values that do not match in number are
 * tolerated, not reported. UsageText joins three blocks of fixed text, of which the first and last
 * depend on the system and the middle one is shared. The blocks are cut inside the option list, so
 * they make sense only in that order and in one language.
 */
#include "texts/cli_texts.h"

namespace ravik::texts {

// Copies the pattern from left to right and puts a value in place of each marker, so "{} of {}
// bytes" with "5" and "10" gives "5 of 10 bytes". Too few values leave the later markers in the
// text as "{}"; too many are ignored. The result is a string of its own, so the views need to stay
// valid only during the call.
std::string Format(std::string_view pattern, std::initializer_list<std::string_view> values) {
  std::string out;
  // Moves on only when a marker is filled, independently of the position in the pattern. With an
  // empty list it equals end() from the start and the pattern is copied unchanged.
  auto next = values.begin();
  // Going byte by byte is fine for Russian text: in UTF-8 the bytes of a Cyrillic letter are never
  // equal to an ASCII brace, so no letter can be split or mistaken for a marker.
  for (size_t i = 0; i < pattern.size(); ++i) {
    // The length test must come before pattern[i + 1], as string_view does not check its index.
    // For "a{" at i = 1, 2 < 2 is false and the brace is copied as text. The last test keeps *next
    // from reading past the end of the list.
    if (pattern[i] == '{' && i + 1 < pattern.size() && pattern[i + 1] == '}' && next != values.end()) {
      // The value goes straight to the output and is not scanned again, so a file named "a{}b"
      // appears as it is and does not use up the next value.
      out.append(*next++);
      // Steps over the closing brace; the loop's own ++i then passes the opening one. In "{}: x"
      // the index goes from 0 to 1 here and to 2 in the loop, where ':' is next. Without this step
      // a stray "}" would follow each value.
      ++i;
    } else {
      // Also takes a lone '{' and, once the values have run out, both halves of a marker, one per
      // pass.
      out += pattern[i];
    }
  }
  // Values still unused are dropped without notice. Patterns that have a marker on one system and
  // none on the other, such as kLineNoPortForAll, can therefore share one call.
  return out;
}

namespace {

// The help text in three parts: what differs by system before the options
// that both describe alike, and the exit statuses, whose stops differ.
constexpr BilingualText kLinuxUsageHead{
    "Использование: ravik-update-cli [параметры] ПОРТ... ФАЙЛ\n"
    "               ravik-update-cli [параметры] --all ФАЙЛ\n"
    "Записывает образ прошивки ФАЙЛ в устройства на последовательных портах;\n"
    "каждый порт обновляется одновременно с остальными.\n"
    "\n"
    "ПОРТ: имя порта, как его показывает окно (COM3, com3), любое имя в каталоге\n"
    "устройств (ttyUSB0) или путь (/dev/ttyUSB0, ./COM0 от текущей папки);\n"
    "постоянное имя адаптера из /dev/serial/by-id/ не меняется при\n"
    "переподключении. Порт в сети: rfc2217://УЗЕЛ:ПОРТ (RFC 2217) или\n"
    "socket://УЗЕЛ:ПОРТ (TCP). Образ указывается один раз, последним.\n"
    "\n"
    "Параметры:\n"
    "  --all               все USB-адаптеры (ttyUSB, ttyACM) из --list; порты\n"
    "                      платы (ttyS) и псевдотерминалы - только по имени\n"
    "  --json              строки JSON на stdout, сообщения на stderr\n"
    "  --device-dir=КАТ    где искать имена портов (по умолчанию /dev)\n"
    "  --list              показать порты, которые открываются (имя COM, устройство,\n"
    "                      USB ID, серийный номер, постоянное имя), и выйти\n",
    "Usage: ravik-update-cli [options] PORT... FILE\n"
    "       ravik-update-cli [options] --all FILE\n"
    "Writes the firmware image FILE into the devices on the serial ports; every\n"
    "port is updated at the same time as the others.\n"
    "\n"
    "PORT is a port name as the window lists it (COM3, com3), any name under the\n"
    "device directory (ttyUSB0), or a path (/dev/ttyUSB0, or ./COM0 from the\n"
    "current folder); an adapter's link under /dev/serial/by-id/ stays the same\n"
    "when it is plugged in again. A port across the network: rfc2217://HOST:PORT\n"
    "(RFC 2217) or socket://HOST:PORT (raw TCP). Give one image, last.\n"
    "\n"
    "Options:\n"
    "  --all               every USB adapter (ttyUSB, ttyACM) that --list shows;\n"
    "                      on-board UARTs (ttyS) and pseudo-terminals only by name\n"
    "  --json              JSON lines on stdout; messages go to stderr\n"
    "  --device-dir=DIR    where port names live (default /dev)\n"
    "  --list              print the ports that can be opened (COM name, device,\n"
    "                      USB ID, serial number, by-id link), and exit\n"};

// A Windows user names COM ports, finds them in the Device Manager and stops
// a program with Ctrl+C; the device folder (--device-dir, \\.\ there) is
// accepted but not offered.
constexpr BilingualText kWindowsUsageHead{
    "Использование: ravik-update-cli [параметры] ПОРТ... ФАЙЛ\n"
    "               ravik-update-cli [параметры] --all ФАЙЛ\n"
    "Записывает образ прошивки ФАЙЛ в устройства на последовательных портах;\n"
    "каждый порт обновляется одновременно с остальными.\n"
    "\n"
    "ПОРТ: COM-имя порта, как его показывают окно и Диспетчер устройств в разделе\n"
    "«Порты (COM и LPT)» (COM3, com3, COM25), или имя устройства (\\\\.\\COM3).\n"
    "Порт в сети: rfc2217://УЗЕЛ:ПОРТ (RFC 2217) или socket://УЗЕЛ:ПОРТ (TCP).\n"
    "Образ указывается один раз, последним.\n"
    "\n"
    "Параметры:\n"
    "  --all               все USB-адаптеры из --list (типы usb-serial, cdc-acm);\n"
    "                      порты компьютера, Bluetooth и неопознанные - только\n"
    "                      по имени\n"
    "  --json              строки JSON на stdout, сообщения на stderr\n"
    "  --list              показать порты, которые открываются (имя COM, тип,\n"
    "                      USB ID, серийный номер, имя в системе), и выйти\n",
    "Usage: ravik-update-cli [options] PORT... FILE\n"
    "       ravik-update-cli [options] --all FILE\n"
    "Writes the firmware image FILE into the devices on the serial ports; every\n"
    "port is updated at the same time as the others.\n"
    "\n"
    "PORT is a COM name as the window and the Device Manager (under Ports (COM &\n"
    "LPT)) show it (COM3, com3, COM25), or a device name (\\\\.\\COM3). A port\n"
    "across the network: rfc2217://HOST:PORT (RFC 2217) or socket://HOST:PORT\n"
    "(raw TCP). Give one image, last.\n"
    "\n"
    "Options:\n"
    "  --all               every USB adapter that --list shows (types usb-serial,\n"
    "                      cdc-acm); the computer's own ports, Bluetooth ports and\n"
    "                      ports the system does not identify only by name\n"
    "  --json              JSON lines on stdout; messages go to stderr\n"
    "  --list              print the ports that can be opened (COM name, type,\n"
    "                      USB ID, serial number, friendly name), and exit\n"};

// Continues the option list that either head leaves open, so it starts with an option and no
// heading, and its last "\n" makes the blank line before the exit statuses. Descriptions start at
// column 22, counted in characters, since a Cyrillic letter takes two bytes but one column;
// --answer-timeout is too long for that and follows after two spaces. The defaults (30 s, 2 s, 5
// s, 115200) are typed in as text and must be changed by hand, in both languages, along with the
// values the program uses.
constexpr BilingualText kUsageCommonOptions{
    "  --lang=ru|en        язык сообщений (по умолчанию по локали)\n"
    "  -q, --quiet         без индикатора и без сообщения об успехе\n"
    "  -v, --verbose       шаги каждого обновления на stderr\n"
    "  --trace=ФАЙЛ        записать обмен по линии в ФАЙЛ (- для stderr)\n"
    "  --wait[=СЕК]        ждать, пока порт появится и откроется (по умолчанию\n"
    "                      30 с, 0 без предела; секунды только после «=»);\n"
    "                      с --all ждать первый порт\n"
    "  --loop              с --wait: после каждого устройства ждать, пока порт\n"
    "                      исчезнет и появится снова, и обновлять следующее\n"
    "  --log=ФАЙЛ          дописывать итог каждого устройства строкой JSON в ФАЙЛ\n"
    "  --wait-gone         после обновления вернуться, только когда устройство\n"
    "                      отключат (один вызов на устройство)\n"
    "  --force             записать файл HEX, S-record, ELF или UF2 как есть\n"
    "  --timeout=СЕК       молчание устройства после его первого ответа\n"
    "                      (по умолчанию 2 с; больше для долгого стирания)\n"
    "  --answer-timeout=СЕК  ожидание первого ответа устройства (по умолчанию 5 с)\n"
    "  --baud=СКОРОСТЬ     скорость линии в бодах (по умолчанию 115200)\n"
    "  -h, --help          показать эту справку и выйти\n"
    "  -V, --version       показать версию и выйти\n"
    "\n",
    "  --lang=ru|en        language of the messages (default: from the locale)\n"
    "  -q, --quiet         no progress and no success message\n"
    "  -v, --verbose       each update's steps on stderr\n"
    "  --trace=FILE        write what crosses the line to FILE (- for stderr)\n"
    "  --wait[=SECONDS]    wait until the port appears and opens (default 30 s,\n"
    "                      0 for ever; the seconds only after '='); with --all,\n"
    "                      for the first port\n"
    "  --loop              with --wait: after each board, wait for the port to go\n"
    "                      and come back, and update the next one\n"
    "  --log=FILE          append each board's outcome to FILE as a JSON line\n"
    "  --wait-gone         after the update, return only once the board has been\n"
    "                      unplugged (one call per board)\n"
    "  --force             write a HEX, S-record, ELF or UF2 file as it stands\n"
    "  --timeout=SECONDS   silence allowed after the device's first answer\n"
    "                      (default 2 s; more for devices with long flash erases)\n"
    "  --answer-timeout=SECONDS  wait for the device's first answer (default 5 s)\n"
    "  --baud=RATE         the line's rate in baud (default 115200)\n"
    "  -h, --help          show this help and exit\n"
    "  -V, --version       show the version and exit\n"
    "\n"};

// Scripts depend on these numbers, and each is written four times: in two languages here and in
// two in kWindowsUsageExit. The order of the arguments decides, not the size of the code: three
// ports that end with 0, 11 and 10 give 11.
constexpr BilingualText kLinuxUsageExit{
    "Код выхода: 0 все устройства обновлены; иначе код первого порта с ошибкой\n"
    "в порядке аргументов: 1 порт не открывается; 2-5 ошибки порта; 6 остановлено\n"
    "(SIGINT/SIGTERM/SIGHUP); 7 передано не всё; 8 устройство не\n"
    "приостанавливало передачу; 9 не совпадает длина; 10 не совпадает CRC-32;\n"
    "11 устройство не отвечает; 12 образ нельзя использовать или это не\n"
    "двоичный образ; 64 ошибка в параметрах; 74 итог не записан (диск полон).\n"
    "Короткие параметры можно объединять (-qv), длинные сокращать (--js); --\n"
    "завершает параметры. С --loop код первого устройства с ошибкой.\n",
    "Exit status: 0 every device was updated; otherwise the code of the first\n"
    "failed port in argument order: 1 the port cannot be opened; 2-5 port\n"
    "faults; 6 stopped (SIGINT/SIGTERM/SIGHUP); 7 incomplete; 8 the device never\n"
    "paused; 9 length mismatch; 10 CRC mismatch; 11 timeout; 12 the image\n"
    "cannot be used or is not a raw binary; 64 usage error; 74 the outcome\n"
    "could not be written (a full disk). Short options may be grouped (-qv),\n"
    "long ones abbreviated (--js); -- ends the options. With --loop, the\n"
    "status of the first board that failed.\n"};

// Has the same codes with the same meanings as the Linux text; only the ways to stop a program
// under code 6 differ, as Windows users have keys and a console window where Linux has signals.
// The lines are broken by hand, so a longer phrase means wrapping the rest of the paragraph again.
constexpr BilingualText kWindowsUsageExit{
    "Код выхода: 0 все устройства обновлены; иначе код первого порта с ошибкой\n"
    "в порядке аргументов: 1 порт не открывается; 2-5 ошибки порта; 6 остановлено\n"
    "(Ctrl+C, Ctrl+Break или закрытие окна консоли); 7 передано не всё;\n"
    "8 устройство не приостанавливало передачу; 9 не совпадает длина;\n"
    "10 не совпадает CRC-32; 11 устройство не отвечает; 12 образ нельзя\n"
    "использовать или это не двоичный образ; 64 ошибка в параметрах; 74 итог\n"
    "не записан (диск полон). Короткие параметры можно объединять (-qv),\n"
    "длинные сокращать (--js); -- завершает параметры. С --loop код первого\n"
    "устройства с ошибкой.\n",
    "Exit status: 0 every device was updated; otherwise the code of the first\n"
    "failed port in argument order: 1 the port cannot be opened; 2-5 port\n"
    "faults; 6 stopped (Ctrl+C, Ctrl+Break or the console window closed);\n"
    "7 incomplete; 8 the device never paused; 9 length mismatch; 10 CRC\n"
    "mismatch; 11 timeout; 12 the image cannot be used or is not a raw binary;\n"
    "64 usage error; 74 the outcome could not be written (a full disk). Short\n"
    "options may be grouped (-qv), long ones abbreviated (--js); -- ends the\n"
    "options. With --loop, the status of the first board that failed.\n"};

}  // namespace

// The language is handed to PickUtf8 unchanged for each part and is not checked here. Format is
// not involved, so a "{}" written into the help would stay in the returned text.
std::string UsageText(uint8_t language) {
  // Both heads are compiled on either system and ForThisSystem chooses between them, so a mistake
  // in one shows up in any build. The choice of system comes first and the choice of language
  // second, because ForThisSystem works on whole bilingual pairs.
  std::string text = PickUtf8(ForThisSystem(kLinuxUsageHead, kWindowsUsageHead), language);
  // Must follow the head directly: the head stops after --list without a blank line, and anything
  // put between them would break the option list in two.
  text += PickUtf8(kUsageCommonOptions, language);
  // Ends with a newline of its own, so the whole help does too, and printing it needs no extra
  // one.
  text += PickUtf8(ForThisSystem(kLinuxUsageExit, kWindowsUsageExit), language);
  return text;
}

}  // namespace ravik::texts
