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

// The image file.
inline constexpr BilingualText kImageEmpty{"файл пуст", "the file is empty"};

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

// The help text.
extern const BilingualText kUsage;

}  // namespace ravik::texts
