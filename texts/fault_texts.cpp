#include "texts/fault_texts.h"

#include <cstdio>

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
  std::string letters = (mode & kFileTypeBits) == kCharacterDevice ? "c" : "-";
  const char* rwx = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) letters += (mode & (1u << (8 - i))) ? rwx[i] : '-';
  return letters;
}

std::string ModeOctal(uint32_t mode) {
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  return octal;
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
  if (r.holderProgram.empty()) return Format(PickUtf8(unnamed, language), {r.path, pid, lockFile});
  return Format(PickUtf8(named, language), {r.path, r.holderProgram, pid, lockFile});
}

}  // namespace

std::string OpenResultText(const serial::OpenResult& r, uint8_t language) {
  auto say = [&](const BilingualText& text, std::initializer_list<std::string_view> values) {
    return Format(PickUtf8(text, language), values);
  };
  switch (r.detail) {
    case OpenDetail::None: break;
    case OpenDetail::SystemReason: {
      std::string line = say(KindText(r.error), {r.path});
      // The system's own words are in English; Russian says it without them.
      if (language == 1 && !r.systemMessage.empty()) line += " (" + r.systemMessage + ")";
      return line;
    }
    case OpenDetail::HeldOpen: return HolderLine(r, kPortHeldOpen, kPortHeldOpenUnnamed, language);
    case OpenDetail::LockFileHeld: return HolderLine(r, kPortLockHeld, kPortLockHeldUnnamed, language, r.lockFile);
    case OpenDetail::LockFileInTheWay: return say(kPortLockInTheWay, {r.path, r.lockFile});
    case OpenDetail::HeldByThisProgram: return say(kPortHeldHere, {r.path});
    case OpenDetail::ExclusiveFlagSet: return say(kPortExclusive, {r.path});
    case OpenDetail::LockedByOther: return say(kPortFlocked, {r.path});
    case OpenDetail::NoUart: return say(kPortNoUart, {r.path, r.kernelName});
    case OpenDetail::Network: return NetworkOpenText(r, language);
    case OpenDetail::NoAccess: {
      const serial::DeviceRights& d = r.rights;
      const std::string letters = ModeLetters(d.mode);
      const std::string octal = ModeOctal(d.mode);
      if (!d.groupToJoin.empty()) {
        return say(kPortForbiddenJoin, {r.path, d.owner, d.group, letters, octal, d.groupToJoin, d.groupToJoin});
      }
      return say(kPortForbiddenOwnerOnly, {r.path, d.owner, d.group, letters, octal, d.owner});
    }
  }
  return say(KindText(r.error), {r.path});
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

std::string LoadFailureText(const LoadResult& load, bool empty, uint8_t language) {
  const BilingualText* text = &kImageCannotOpen;
  if (empty) {
    text = &kImageEmpty;
  } else {
    switch (load.error) {
      case LoadError::HeldByOtherProgram: text = &kImageHeld; break;
      case LoadError::NotRegularFile: text = &kImageNotRegular; break;
      case LoadError::TooLarge: text = &kImageTooLarge; break;
      case LoadError::OutOfMemory: text = &kImageNoMemory; break;
      case LoadError::ShortRead: text = &kImageShortRead; break;
      case LoadError::TooLongForProtocol: text = &kImageTooLong; break;
      default: break;
    }
  }
  std::string line = PickUtf8(*text, language);
  // The system's own words are in English; Russian says it without them.
  if (language == 1 && !empty && !load.systemMessage.empty()) line += " (" + load.systemMessage + ")";
  return line;
}

}  // namespace ravik::texts
