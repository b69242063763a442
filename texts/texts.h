#pragma once

// Every text the main window shows, exactly as the user sees it, in plain
// UTF-8. Pairs switch with the interface language; the rest never do. The
// window converts them for Qt (ui/texts.h); the command line prints them as
// they stand.

#include <cstdint>
#include <string>
#include <string_view>

namespace ravik::texts {

struct BilingualText {
  const char* russian;
  const char* english;
};

// Language 1 is English; 0 (the only other value that ever occurs) Russian.
inline constexpr uint8_t kRussian = 0;
inline constexpr uint8_t kEnglish = 1;
inline const char* PickUtf8(const BilingualText& text, uint8_t language) {
  return language == kEnglish ? text.english : text.russian;
}

// Advice that names the system's own tools differs between the systems a
// program is built for: a Linux user runs dmesg and names /dev/ttyUSB0, a
// Windows user opens the Device Manager and names COM3. Such a text is
// written in both forms side by side and the build takes its system's.
#ifdef _WIN32
inline constexpr bool kBuiltForWindows = true;
#else
inline constexpr bool kBuiltForWindows = false;
#endif
constexpr BilingualText ForThisSystem(const BilingualText& linuxForm, const BilingualText& windowsForm) {
  return kBuiltForWindows ? windowsForm : linuxForm;
}

// Placeholders of the two selectors and the Start caption.
inline constexpr BilingualText kPortPlaceholder{"Выберите порт...", "Select port..."};
inline constexpr BilingualText kFilePlaceholder{"Выберите файл...", "Select file..."};
inline constexpr BilingualText kStartCaption{"Старт", "Start"};

// Result labels.
inline constexpr BilingualText kSuccessLabel{"Установка завершена", "Complete"};
inline constexpr BilingualText kFailureLabel{"Ошибка. Повторите еще раз", "Error. Try again"};

// Message boxes and their one caption. "Устройтво" is spelled as the
// product has always spelled it.
inline constexpr BilingualText kNoDeviceMessage{"Устройтво не обнаружено", "Device not detected"};
inline constexpr BilingualText kPortOpenErrorMessage{"Ошибка порта (1)", "Port error (1)"};
inline constexpr BilingualText kFileErrorMessage{"Неверный файл", "File error"};
inline constexpr BilingualText kPortFaultMessage{"Ошибка порта (2)", "Port error (2)"};
inline constexpr BilingualText kTimeoutMessage{"Время ожидания истекло (3)", "Timeout (3)"};
inline constexpr BilingualText kErrorCaption{"Ошибка", "Error"};

// The file dialog's filter in the class library's notation: description and
// pattern pairs, all separated by vertical bars. The dialog layer converts it.
inline constexpr BilingualText kFirmwareFilter{"Файлы прошивки .frw|*.frw; |Все файлы|*.*",
                                               "Firmware files .frw|*.frw; |All files|*.*"};

// Texts that are the same in both languages.
inline constexpr const char* kWindowCaption = " Ravik Update v1.00";
inline constexpr const char* kLanguageCaption = "Язык | Language";
inline constexpr const char* kRussianEntry = "Русский";
inline constexpr const char* kEnglishEntry = "English";
inline constexpr const char* kPercentInitial = "0%";
inline constexpr const char* kLabel1Initial = "Label1";
inline constexpr const char* kLabel2Initial = "Label2";
inline constexpr const char* kCrcLabelInitial = "Label_CRC";

// Start-up's report of a visual style it cannot find; {} stands for the name.
inline constexpr const char* kStyleNotFound = "Style '{}' not found";
inline std::string StyleNotFoundText(std::string_view name) {
  const std::string_view pattern = kStyleNotFound;
  const size_t at = pattern.find("{}");
  std::string text(pattern.substr(0, at));
  text += name;
  text += pattern.substr(at + 2);
  return text;
}
// The program's name as the system shows it: the caption of start-up's own
// box, and the program's name in the Qt application object.
inline constexpr const char* kApplicationName = "Ravik_Update";

// The about box, in English only whatever the window's language: its
// caption, the four placeholder labels, which nothing fills in, and OK.
inline constexpr const char* kAboutCaption = "About";
inline constexpr const char* kAboutProductName = "Product Name";
inline constexpr const char* kAboutVersion = "Version";
inline constexpr const char* kAboutCopyright = "Copyright";
inline constexpr const char* kAboutComments = "Comments";
inline constexpr const char* kAboutOk = "OK";

}  // namespace ravik::texts
