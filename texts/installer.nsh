; Every word the Windows setup and its uninstaller show beyond NSIS's own
; page texts, in English and Russian. Included by packaging/windows/setup.nsi
; after its languages are inserted. The shortcut names are also needed in
; both languages at once (the uninstaller removes either), so they are
; defines as well.

!define RAVIK_WINDOW_SHORTCUT "Ravik Update"
!define RAVIK_MANUAL_SHORTCUT_EN "Ravik Update manual"
!define RAVIK_MANUAL_SHORTCUT_RU "Ravik Update — руководство"

LangString ManualShortcut ${LANG_ENGLISH} "${RAVIK_MANUAL_SHORTCUT_EN}"
LangString ManualShortcut ${LANG_RUSSIAN} "${RAVIK_MANUAL_SHORTCUT_RU}"

LangString WindowShortcutComment ${LANG_ENGLISH} "Write a firmware image into a device over a serial port"
LangString WindowShortcutComment ${LANG_RUSSIAN} "Запись образа прошивки в устройство через последовательный порт"
LangString ManualShortcutComment ${LANG_ENGLISH} "How to use the window and the command line ravik-update-cli"
LangString ManualShortcutComment ${LANG_RUSSIAN} "Как пользоваться окном и командной строкой ravik-update-cli"

LangString LicenceBottom ${LANG_ENGLISH} "Ravik Update is free software under the Apache License 2.0. Press Next to go on."
LangString LicenceBottom ${LANG_RUSSIAN} "Ravik Update — свободная программа под лицензией Apache 2.0. Нажмите «Далее», чтобы продолжить."

LangString AssociationSection ${LANG_ENGLISH} "Open .frw files"
LangString AssociationSection ${LANG_RUSSIAN} "Открывать файлы .frw"
LangString AssociationDescription ${LANG_ENGLISH} "A double click on a .frw image starts the window; the uninstall gives .frw back to the program that had it."
LangString AssociationDescription ${LANG_RUSSIAN} "Двойной щелчок по файлу .frw запускает окно; после удаления .frw снова открывает прежняя программа."

; The file type's name in Explorer, as the Linux file type names it.
LangString FirmwareFileType ${LANG_ENGLISH} "Firmware image"
LangString FirmwareFileType ${LANG_RUSSIAN} "Файл прошивки"
