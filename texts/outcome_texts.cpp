#include "texts/outcome_texts.h"

#include "engine/outcome.h"

namespace ravik::texts {

// Null means success and has to be checked for. Every failure but a timeout shares the port-fault
// message, a CRC mismatch included.
const BilingualText* OutcomeMessage(int32_t status) {
  if (status == StatusOk) return nullptr;
  return status == StatusTimeout ? &kTimeoutMessage : &kPortFaultMessage;
}

const BilingualText& OutcomeLabel(int32_t status) {
  return status == StatusOk ? kSuccessLabel : kFailureLabel;
}

const BilingualText& OutcomeWords(int32_t status) {
  static constexpr BilingualText kWords[] = {
      {"готово", "complete"},
      {"порт не открывается", "port cannot be opened"},
      {"порт пропал", "port lost"},
      {"ошибка записи в порт", "write to the port failed"},
      {"ошибка чтения из порта", "read from the port failed"},
      {"порт не вернул ни байта", "read returned no byte"},
      {"остановлено", "stopped"},
      {"образ передан не полностью", "image not sent in full"},
      {"устройство не приостанавливало передачу", "device never paused"},
      {"не совпадает длина", "length mismatch"},
      {"не совпадает CRC-32", "CRC-32 mismatch"},
      {"устройство не ответило вовремя", "device timed out"},
  };
  static constexpr BilingualText kUnknown{"неизвестный исход", "unknown outcome"};
  if (status < 0 || status > kLastStatus) return kUnknown;
  return kWords[status];
}

}  // namespace ravik::texts
