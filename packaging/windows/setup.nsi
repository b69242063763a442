; The Windows setup of Ravik Update: a 64-bit Unicode NSIS installer made on
; Linux by packaging/windows/make-setup.sh, which stages the files and passes
;   VERSION  the program's version, four numbers (1.0.0.0)
;   STAGE    the staged files: ravik-update-cli.exe, ravik-update.exe when the
;            build has the window, LICENSE.txt, doc\*.txt, and the program's
;            icon ravik-update.ico when there is one
;   TEXTS    texts/installer.nsh, the words in both languages
;   OUTFILE  the setup program to write
; Silent use:  setup.exe /S [/ASSOCIATE] [/LANG=1049|1033] [/D=C:\folder]
;              (/D= last and without quotes, even with spaces)
;              uninstall.exe /S

!ifndef VERSION | STAGE | TEXTS | OUTFILE
  !error "make-setup.sh passes VERSION, STAGE, TEXTS and OUTFILE"
!endif

Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma
RequestExecutionLevel admin

!if /FileExists "${STAGE}\ravik-update.exe"
  !define HAVE_WINDOW
!endif

!define PRODUCT "Ravik Update"
!define PUBLISHER "Ravik"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ravik Update"
; The file type's programmatic name, ours alone.
!define PROGID "RavikUpdate.Firmware"
!define OPEN_COMMAND '"$INSTDIR\ravik-update.exe" "%1"'

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
; A second install goes where the first one went.
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}"
VIFileVersion "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Apache License 2.0"

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh
!include Sections.nsh

!define MUI_ABORTWARNING
; The section's description below the list, in the page's whole width.
!define MUI_COMPONENTSPAGE_SMALLDESC
!if /FileExists "${STAGE}\ravik-update.ico"
  !define MUI_ICON "${STAGE}\ravik-update.ico"
  !define MUI_UNICON "${STAGE}\ravik-update.ico"
!endif

; Apache 2.0 asks for no acceptance: the licence is shown, Next goes on.
!define MUI_LICENSEPAGE_BUTTON "$(^NextBtn)"
!define MUI_LICENSEPAGE_TEXT_BOTTOM "$(LicenceBottom)"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!ifdef HAVE_WINDOW
  !insertmacro MUI_PAGE_COMPONENTS
!endif
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!ifdef HAVE_WINDOW
  ; Started by Explorer, so that the window runs as the user, not with the
  ; setup's administrator rights.
  !define MUI_FINISHPAGE_RUN
  !define MUI_FINISHPAGE_RUN_FUNCTION StartWindow
!endif
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one used where Windows speaks neither.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "Russian"
!include /CHARSET=UTF8 "${TEXTS}"

; Tells Explorer that file types changed, so icons and double clicks follow.
!macro AssociationsChanged
  System::Call 'shell32::SHChangeNotify(i 0x08000000, i 0, p 0, p 0)'
!macroend

Section "-${PRODUCT}" SecProgram
  SetOutPath "$INSTDIR"
  File "${STAGE}\ravik-update-cli.exe"
!ifdef HAVE_WINDOW
  File "${STAGE}\ravik-update.exe"
!endif
  File "${STAGE}\LICENSE.txt"
  SetOutPath "$INSTDIR\doc"
  File "${STAGE}\doc\ravik-update-cli.txt"
!ifdef HAVE_WINDOW
  File "${STAGE}\doc\ravik-update.txt"
!endif
  SetOutPath "$INSTDIR"

  ; Shortcuts straight in the Start menu's Programs (one program, no folder
  ; of its own). An earlier install in the other language named the manual's
  ; differently.
  Delete "$SMPROGRAMS\${RAVIK_MANUAL_SHORTCUT_EN}.lnk"
  Delete "$SMPROGRAMS\${RAVIK_MANUAL_SHORTCUT_RU}.lnk"
!ifdef HAVE_WINDOW
  CreateShortcut "$SMPROGRAMS\${RAVIK_WINDOW_SHORTCUT}.lnk" "$INSTDIR\ravik-update.exe" "" \
    "$INSTDIR\ravik-update.exe" 0 SW_SHOWNORMAL "" "$(WindowShortcutComment)"
  CreateShortcut "$SMPROGRAMS\$(ManualShortcut).lnk" "$INSTDIR\doc\ravik-update.txt" "" \
    "" 0 SW_SHOWNORMAL "" "$(ManualShortcutComment)"
!else
  CreateShortcut "$SMPROGRAMS\$(ManualShortcut).lnk" "$INSTDIR\doc\ravik-update-cli.txt" "" \
    "" 0 SW_SHOWNORMAL "" "$(ManualShortcutComment)"
!endif

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
!ifdef HAVE_WINDOW
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ravik-update.exe,0"
!else
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ravik-update-cli.exe,0"
!endif
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

!ifdef HAVE_WINDOW
; Off unless the user ticks it (or gives /ASSOCIATE to a silent install).
Section /o "$(AssociationSection)" SecAssociation
  ; Whatever opened .frw before is given back by the uninstaller.
  ReadRegStr $0 HKLM "Software\Classes\.frw" ""
  ${If} $0 != ""
  ${AndIf} $0 != "${PROGID}"
    WriteRegStr HKLM "${UNINSTALL_KEY}" "PreviousFrwType" $0
  ${EndIf}
  WriteRegStr HKLM "Software\Classes\.frw" "" "${PROGID}"
  WriteRegStr HKLM "Software\Classes\.frw\OpenWithProgids" "${PROGID}" ""
  WriteRegStr HKLM "Software\Classes\${PROGID}" "" "$(FirmwareFileType)"
  WriteRegStr HKLM "Software\Classes\${PROGID}\DefaultIcon" "" "$INSTDIR\ravik-update.exe,0"
  WriteRegStr HKLM "Software\Classes\${PROGID}\shell\open\command" "" '${OPEN_COMMAND}'
  !insertmacro AssociationsChanged
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecAssociation} "$(AssociationDescription)"
!insertmacro MUI_FUNCTION_DESCRIPTION_END
!endif

!ifdef HAVE_WINDOW
Function StartWindow
  Exec '"$WINDIR\explorer.exe" "$INSTDIR\ravik-update.exe"'
FunctionEnd
!endif

Function .onInit
  SetShellVarContext all
  ; /LANG=1049 (Russian) or /LANG=1033 (English) instead of the language
  ; Windows shows, for a silent install on a machine of another language.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/LANG=" $1
  ${If} $1 == ${LANG_RUSSIAN}
  ${OrIf} $1 == ${LANG_ENGLISH}
    StrCpy $LANGUAGE $1
  ${EndIf}
!ifdef HAVE_WINDOW
  ClearErrors
  ${GetOptions} $0 "/ASSOCIATE" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecAssociation}
  ${EndIf}
!endif
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

; Removes what the setup put in place, by name: a folder the user chose may
; hold files of their own, which stay (and with them the folder).
Section "Uninstall"
  ; The file type, only where it is still ours.
  ReadRegStr $0 HKLM "Software\Classes\.frw" ""
  ${If} $0 == "${PROGID}"
    ReadRegStr $1 HKLM "${UNINSTALL_KEY}" "PreviousFrwType"
    ${If} $1 != ""
      WriteRegStr HKLM "Software\Classes\.frw" "" $1
    ${Else}
      DeleteRegValue HKLM "Software\Classes\.frw" ""
    ${EndIf}
  ${EndIf}
  DeleteRegValue HKLM "Software\Classes\.frw\OpenWithProgids" "${PROGID}"
  DeleteRegKey /ifempty HKLM "Software\Classes\.frw\OpenWithProgids"
  DeleteRegKey /ifempty HKLM "Software\Classes\.frw"
  ReadRegStr $0 HKLM "Software\Classes\${PROGID}\shell\open\command" ""
  ${If} $0 == '${OPEN_COMMAND}'
    DeleteRegKey HKLM "Software\Classes\${PROGID}"
    !insertmacro AssociationsChanged
  ${EndIf}

  Delete "$SMPROGRAMS\${RAVIK_WINDOW_SHORTCUT}.lnk"
  Delete "$SMPROGRAMS\${RAVIK_MANUAL_SHORTCUT_EN}.lnk"
  Delete "$SMPROGRAMS\${RAVIK_MANUAL_SHORTCUT_RU}.lnk"

  Delete "$INSTDIR\ravik-update-cli.exe"
  Delete "$INSTDIR\ravik-update.exe"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\doc\ravik-update-cli.txt"
  Delete "$INSTDIR\doc\ravik-update.txt"
  RMDir "$INSTDIR\doc"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"

  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; Run from the install folder, the uninstaller leaves a copy of itself in
  ; a temporary folder and runs that copy, which Windows removes at the next
  ; restart. NSIS asks for the folder's removal before the copy's, so the
  ; folder would stay behind, empty: asking once more after it removes it.
  ${If} $EXEDIR != $INSTDIR
    RMDir /REBOOTOK "$EXEDIR"
    SetRebootFlag false
  ${EndIf}
SectionEnd
