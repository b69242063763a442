/*
 * Turns what was found about a port open, a failed image load or a system error number into
 * Russian or English words. OpenResultText goes by the detail of the finding first and by the
 * broader error kind where no detail applies; line settings and network faults are passed on to
 * builders of their own. Port and image lines share SystemReasonText, and an empty result from it
 * means no bracketed reason is added. Values fill the {} places of a text by position, so a value
 * list and its template in both languages must change together.
 */
#include "texts/fault_texts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/network_texts.h"

namespace ravik::texts {

namespace {

using serial::OpenDetail;
using serial::OpenError;

// POSIX mode bits, the same on every Unix; spelt out here because this file
// is also built for Windows, which has no names for them.
constexpr uint32_t kFileTypeBits = 0170000;
constexpr uint32_t kCharacterDevice = 0020000;

// "crw-rw----" and "0660", as ls and chmod write them.
std::string ModeLetters(uint32_t mode) {
  // The whole type field is compared, not the one bit: a block device is 0060000, which contains
  // 0020000, and would otherwise be shown as 'c'. Every other type becomes '-'.
  std::string letters = (mode & kFileTypeBits) == kCharacterDevice ? "c" : "-";
  const char* rwx = "rwxrwxrwx";
  // Bit 8 is the owner's read right and bit 0 the others' execute right, so 0660 (110 110 000)
  // gives rw-rw----. The setuid, setgid and sticky bits show up only in the octal form.
  for (int i = 0; i < 9; ++i) letters += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return letters;
}

std::string ModeOctal(uint32_t mode) {
  char octal[8];
  // The mask drops the file type and keeps the setuid, setgid and sticky bits, so 0020660 prints
  // as 0660. At most four digits remain, which the buffer holds with the terminating null.
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
}

// The system's words for the errors a person meets most with a file or a
// port, in Russian. The numbers are the platform's own: errno values on
// POSIX, GetLastError codes on Windows.
const char* RussianReason(int sysError) {
  // The two halves cannot be merged: 5 is access denied on Windows but an input/output error on
  // Linux.
  switch (sysError) {
#ifdef _WIN32
    case 2: return "файл не найден";                                     // ERROR_FILE_NOT_FOUND
    case 3: return "путь не найден";                                     // ERROR_PATH_NOT_FOUND
    case 5: return "доступ запрещён";                                    // ERROR_ACCESS_DENIED
    case 21: return "устройство не готово";                              // ERROR_NOT_READY
    case 31: return "устройство не работает";                            // ERROR_GEN_FAILURE
    case 32: return "файл занят другим процессом";                       // ERROR_SHARING_VIOLATION
    case 33: return "часть файла заблокирована другим процессом";        // ERROR_LOCK_VIOLATION
    case 55: return "такого устройства нет";                             // ERROR_DEV_NOT_EXIST
    case 123: return "неверное имя файла или папки";                     // ERROR_INVALID_NAME
    case 267: return "это не папка";                                     // ERROR_DIRECTORY
    case 1117: return "ошибка ввода-вывода";                             // ERROR_IO_DEVICE
    case 1167: return "устройство не подключено";                        // ERROR_DEVICE_NOT_CONNECTED
#else
    case ENOENT: return "нет такого файла или папки";
    case EACCES: return "доступ запрещён";
    case EPERM: return "операция не разрешена";
    case EISDIR: return "это папка";
    case ENOTDIR: return "часть пути — не папка";
    case EBUSY: return "устройство или ресурс занят";
    case ENODEV: return "нет такого устройства";
    case ENXIO: return "нет такого устройства или адреса";
    case EIO: return "ошибка ввода-вывода";
    case ELOOP: return "слишком много символических ссылок подряд";
    case ENAMETOOLONG: return "слишком длинное имя";
#endif
    default: return nullptr;
  }
}

const BilingualText& KindText(OpenError error) {
  switch (error) {
    case OpenError::None: return kPortOpened;
    case OpenError::NoSuchPort: return kPortMissing;
    case OpenError::Busy: return kPortBusy;
    case OpenError::NotSerialPort: return kPortNotSerial;
    case OpenError::PermissionDenied: return kPortForbidden;
    case OpenError::Other: break;
  }
  return kPortUnusable;
}

// A holder by name where it is known, by process id alone where not.
std::string HolderLine(const serial::OpenResult& r, const BilingualText& named, const BilingualText& unnamed,
                       uint8_t language, std::string_view lockFile = {}) {
  const std::string pid = std::to_string(r.holderPid);
  // The unnamed text has no place for a program, so the process id moves up to second. The lock
  // file goes last in both; the held-open texts have no place for it, and the list then ends with
  // an empty value.
  if (r.holderProgram.empty()) return Format(PickUtf8(unnamed, language), {r.path, pid, lockFile});
  return Format(PickUtf8(named, language), {r.path, r.holderProgram, pid, lockFile});
}

const BilingualText& SettingText(serial::LineSetting setting) {
  switch (setting) {
    case serial::LineSetting::Queues: return kSettingQueues;
    case serial::LineSetting::DataFormat: return kSettingDataFormat;
    case serial::LineSetting::RawBytes: return kSettingRawBytes;
    case serial::LineSetting::FlowControl: return kSettingFlowControl;
    case serial::LineSetting::ModemLines: return kSettingModemLines;
    case serial::LineSetting::Timeouts: return kSettingTimeouts;
    // SettingLine words Rate and CurrentSettings itself before it comes here, so from there only
    // None and LineForm reach the whole-line text below.
    case serial::LineSetting::None:
    case serial::LineSetting::CurrentSettings:
    case serial::LineSetting::Rate:
    case serial::LineSetting::LineForm: break;
  }
  return kSettingLineForm;
}

// A line setting the port did not take: the rate by its figures, any other
// setting by name; the system's reason after it where there is one.
std::string SettingLine(const serial::OpenResult& r, uint8_t language) {
  auto say = [&](const BilingualText& text, std::initializer_list<std::string_view> values) {
    return Format(PickUtf8(text, language), values);
  };
  const bool refused = r.detail == OpenDetail::SettingRefused;
  std::string line;
  if (r.setting == serial::LineSetting::Rate) {
    const std::string asked = std::to_string(r.baud);
    // With no rate read back there is no second figure to show, so the line says refused even when
    // the detail is SettingNotKept. Asked 921600 and read back 115200 with SettingNotKept gives
    // both figures; the same read-back with SettingRefused gives just 921600.
    line = refused || r.baudReadBack == 0 ? say(kPortRateRefused, {r.path, asked})
                                          : say(kPortRateNotKept, {r.path, asked, std::to_string(r.baudReadBack)});
  } else if (r.setting == serial::LineSetting::CurrentSettings) {
    line = say(kPortSettingsUnreadable, {r.path});
  } else {
    line = say(refused ? kPortSettingRefused : kPortSettingNotKept, {r.path, PickUtf8(SettingText(r.setting), language)});
  }
  // The system's own words are in English; Russian says it without them.
  if (language == 1 && refused && !r.systemMessage.empty()) line += " (" + r.systemMessage + ")";
  return line;
}

}  // namespace

std::string OpenResultText(const serial::OpenResult& r, uint8_t language) {
  auto say = [&](const BilingualText& text, std::initializer_list<std::string_view> values) {
    return Format(PickUtf8(text, language), values);
  };
  switch (r.detail) {
    // The error kind words the line after the switch, which is also how a successful open gets its
    // "opened": detail None with error None.
    case OpenDetail::None: break;
    case OpenDetail::SystemReason: {
      std::string line = say(KindText(r.error), {r.path});
      const std::string reason = SystemReasonText(r.sysError, r.systemMessage, language);
      if (!reason.empty()) line += " (" + reason + ")";
      return line;
    }
    case OpenDetail::HeldOpen: return HolderLine(r, kPortHeldOpen, kPortHeldOpenUnnamed, language);
    case OpenDetail::LockFileHeld: return HolderLine(r, kPortLockHeld, kPortLockHeldUnnamed, language, r.lockFile);
    case OpenDetail::LockFileInTheWay: return say(kPortLockInTheWay, {r.path, r.lockFile});
    case OpenDetail::LockFileBeingWritten: return say(kPortLockBeingWritten, {r.path, r.lockFile});
    case OpenDetail::HeldByThisProgram: return say(kPortHeldHere, {r.path});
    case OpenDetail::ExclusiveFlagSet: return say(r.pseudoTerminal ? kPortExclusivePty : kPortExclusive, {r.path});
    case OpenDetail::LockedByOther: return say(kPortFlocked, {r.path});
    case OpenDetail::NoUart: return say(kPortNoUart, {r.path, r.kernelName});
    case OpenDetail::SettingRefused:
    case OpenDetail::SettingNotKept: return SettingLine(r, language);
    case OpenDetail::Network: return NetworkOpenText(r, language);
    case OpenDetail::NoAccess: {
      const serial::DeviceRights& d = r.rights;
      const std::string letters = ModeLetters(d.mode);
      const std::string octal = ModeOctal(d.mode);
      // The group fills two places, its name in the sentence and the argument of usermod; without
      // a group to join, the owner takes the last place instead. OpenFailureHint tests the same
      // field, so the line and the advice agree.
      if (!d.groupToJoin.empty()) {
        return say(kPortForbiddenJoin, {r.path, d.owner, d.group, letters, octal, d.groupToJoin, d.groupToJoin});
      }
      return say(kPortForbiddenOwnerOnly, {r.path, d.owner, d.group, letters, octal, d.owner});
    }
  }
  return say(KindText(r.error), {r.path});
}

// Takes an errno value on every platform, which is why the cases are symbols; SystemReasonText
// reads its number as a Windows error code on Windows, so the two are not interchangeable.
std::string ErrnoReasonText(int errnoValue, uint8_t language) {
  if (language == kRussian) {
    switch (errnoValue) {
      case ENOSPC: return "на устройстве не осталось места";
#ifdef EDQUOT
      case EDQUOT: return "превышена дисковая квота";
#endif
      case EROFS: return "файловая система только для чтения";
      case EFBIG: return "файл слишком велик";
      case EIO: return "ошибка ввода-вывода";
      case EACCES: return "доступ запрещён";
      case EPERM: return "операция не разрешена";
      case ENOENT: return "нет такого файла или папки";
      case EISDIR: return "это папка";
      case ENOTDIR: return "часть пути — не папка";
      case EBADF: return "поток закрыт";
      case EINVAL: return "недопустимый аргумент";
      default: break;
    }
  }
  // Reached in Russian too, for values without a case. strerror may reuse its buffer on a later
  // call, so the text is copied into the returned string at once.
  return std::strerror(errnoValue);
}

// The Russian table goes by the number alone, so it can give a reason even where systemMessage is
// empty. A number it lacks, such as 0, returns the message unchanged, and the callers here leave
// out the brackets if that is empty.
std::string SystemReasonText(int sysError, const std::string& systemMessage, uint8_t language) {
  if (language == kRussian) {
    if (const char* russian = RussianReason(sysError)) return russian;
  }
  return systemMessage;
}

const BilingualText& OpenFailureHint(OpenError error) {
  switch (error) {
    case OpenError::NoSuchPort: return kHintNoSuchPort;
    case OpenError::Busy: return kHintBusy;
    case OpenError::NotSerialPort: return kHintNotSerial;
    case OpenError::PermissionDenied: return kHintForbidden;
    default: return kHintPortOther;
  }
}

// Advice that depends on the findings is tried first; everything else goes to the overload above,
// which knows only the error kind.
std::string OpenFailureHint(const serial::OpenResult& opened, uint8_t language) {
  // Where only the owner may open the port, no group helps: joining one
  // would change nothing.
  if (opened.detail == OpenDetail::NoAccess && opened.rights.groupToJoin.empty()) {
    return Format(PickUtf8(kHintOwnerOnly, language), {opened.rights.owner, opened.rights.owner});
  }
  if (opened.detail == OpenDetail::ExclusiveFlagSet) {
    if (opened.pseudoTerminal) return PickUtf8(kHintExclusivePty, language);
    return Format(PickUtf8(kHintExclusive, language), {opened.path});
  }
  return PickUtf8(OpenFailureHint(opened.error), language);
}

std::string LoadFailureText(const LoadResult& load, bool empty, uint8_t language) {
  const BilingualText* text = &kImageCannotOpen;
  if (empty) {
    // This takes precedence over load.error, and the system's reason is left out below as well.
    text = &kImageEmpty;
  } else {
    switch (load.error) {
      case LoadError::HeldByOtherProgram: text = &kImageHeld; break;
      case LoadError::NotRegularFile: text = &kImageNotRegular; break;
      case LoadError::TooLarge: text = &kImageTooLarge; break;
      case LoadError::OutOfMemory: text = &kImageNoMemory; break;
      case LoadError::ShortRead: text = &kImageShortRead; break;
      case LoadError::ChangedWhileRead: text = &kImageChanged; break;
      case LoadError::TooLongForProtocol: text = &kImageTooLong; break;
      default: break;
    }
  }
  std::string line = PickUtf8(*text, language);
  if (!empty) {
    const std::string reason = SystemReasonText(load.sysError, load.systemMessage, language);
    if (!reason.empty()) line += " (" + reason + ")";
  }
  return line;
}

}  // namespace ravik::texts
