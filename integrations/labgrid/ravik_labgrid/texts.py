"""The driver's own words, in both of the tool's languages; everything else
a user reads comes from the tool itself, in the same language."""

import os

TEXTS = {
    "status": {"en": "exit status {status}", "ru": "код завершения {status}"},
    "no_outcome": {"en": "{tool} ended without an outcome", "ru": "{tool} завершился, не сообщив итога"},
    "expired": {"en": "(stopped: no end within {seconds:.0f} s)",
                "ru": "(остановлен: не завершился за {seconds:.0f} с)"},
    "failed": {"en": "{failed} of {all} updates failed", "ru": "не удались обновления: {failed} из {all}"},
    "protocol": {"en": "{port}: protocol {protocol!r} is neither rfc2217 nor raw",
                 "ru": "{port}: протокол {protocol!r} — ни rfc2217, ни raw"},
    "no_device": {"en": "{port}: no device path", "ru": "{port}: не указано устройство"},
    "no_image": {"en": "{driver}: no file given and no image configured",
                 "ru": "{driver}: файл не указан, и образ не задан в окружении"},
    "running": {"en": "{driver}: an update is already running", "ru": "{driver}: обновление уже идёт"},
    "positive": {"en": "{name} must be positive, not {value!r}",
                 "ru": "{name} должно быть больше нуля, а не {value!r}"},
    "not_started": {"en": "{driver}: no update was started", "ru": "{driver}: обновление не начиналось"},
}


def language(chosen=None):
    """As the tool chooses: the one given, else Russian when the locale
    (LC_ALL, LC_MESSAGES, LANG, the first that is set) begins with ru."""
    if chosen:
        return chosen
    for name in ("LC_ALL", "LC_MESSAGES", "LANG"):
        value = os.environ.get(name)
        if value:
            return "ru" if value.startswith("ru") else "en"
    return "en"


def text(key, lang=None, **values):
    return TEXTS[key][language(lang)].format(**values)
