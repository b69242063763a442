#pragma once

// Every text the tool shows in two languages, in one place. Plain UTF-8 so
// that the command-line companion can use the same texts without Qt; the
// window wraps them with QString::fromUtf8.

#include <cstdint>

#include "engine/outcome.h"

namespace ravik::texts {

struct Bilingual {
  const char* ru;
  const char* en;
  // Language 0 is Russian; the window only ever holds 0 or 1.
  const char* In(uint8_t language) const { return language == 1 ? en : ru; }
};

inline constexpr Bilingual kPortPlaceholder{"Выберите порт...", "Select port..."};
inline constexpr Bilingual kFilePlaceholder{"Выберите файл...", "Select file..."};
inline constexpr Bilingual kStartCaption{"Старт", "Start"};
inline constexpr Bilingual kSuccessLabel{"Установка завершена", "Complete"};
inline constexpr Bilingual kFailureLabel{"Ошибка. Повторите еще раз", "Error. Try again"};
inline constexpr Bilingual kNoDevice{"Устройтво не обнаружено", "Device not detected"};
inline constexpr Bilingual kPortOpenError{"Ошибка порта (1)", "Port error (1)"};
inline constexpr Bilingual kFileError{"Неверный файл", "File error"};
inline constexpr Bilingual kPortFault{"Ошибка порта (2)", "Port error (2)"};
inline constexpr Bilingual kTimeout{"Время ожидания истекло (3)", "Timeout (3)"};
inline constexpr Bilingual kErrorCaption{"Ошибка", "Error"};
inline constexpr Bilingual kFileFilter{"Файлы прошивки .frw|*.frw; |Все файлы|*.*",
                                       "Firmware files .frw|*.frw; |All files|*.*"};

// Texts that never switch language.
inline constexpr const char* kWindowCaption = " Ravik Update v1.00";
inline constexpr const char* kLanguageCaption = "Язык | Language";
inline constexpr const char* kLanguageRussian = "Русский";
inline constexpr const char* kLanguageEnglish = "English";

// The message that ends an update with a fault: the timeout has its own,
// every other code shares the port-fault text.
inline const Bilingual& OutcomeMessage(int32_t status) {
  return status == StatusTimeout ? kTimeout : kPortFault;
}

}  // namespace ravik::texts
