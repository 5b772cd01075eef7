; The per-user setup program of Vellorand Desktop: installs vellorand.exe into the user's own program
; folder without administrator rights, with a Start-menu shortcut and an uninstaller registered for this
; user. The user's data (settings, history, recordings, logs under %LOCALAPPDATA%\com.vellorand.desktop,
; the key in the Credential Manager) lives outside the program folder: neither install, update nor
; uninstall touches it.
;
; Modes: interactive; /S silent (NSIS's own); /P passive, the updater's: the progress window and no
; questions; /R starts the program once it is installed (the updater's restart).
;
; Built by packaging/make-installer, which defines VERSION (the program's semantic version),
; FILE_VERSION (its four-number form), EXE (the vellorand.exe to install), ROOT (the source tree) and
; OUTFILE.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
; A file that cannot be replaced fails the install instead of being skipped: "Ignore" would report an
; update that did not happen.
AllowSkipFiles off
; No copyright line is given to the version resource.
!pragma warning disable 9100

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "Vellorand"
!define PUBLISHER "Vellorand"
!define SHORT_DESCRIPTION "Vellorand Desktop"
!define LONG_DESCRIPTION "Vellorand Desktop is a dictation and transcription client for Vellorand."
!define PROGRAM "vellorand.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Vellorand"
; The launch-at-login value the program writes (its Preferences).
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define RUN_VALUE "Vellorand"
; How long a running vellorand.exe of the program folder is waited for: the updater's process ends right
; after starting the installer, so this only runs out when the user still has the program open.
!define WAIT_STEPS 120
!define WAIT_STEP_MS 250

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Vellorand"
; An update goes where the user installed the program.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${SHORT_DESCRIPTION} ${VERSION}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Var Passive
Var Restart

!define MUI_ICON "${ROOT}\icons\icon.ico"
!define MUI_UNICON "${ROOT}\icons\icon.ico"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_FINISH

!define MUI_UNCONFIRMPAGE_TEXT_TOP "$(KeepsUserData)"
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The system's language picks the texts; English for a system in none of these.
!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "French"
!insertmacro MUI_LANGUAGE "German"
!insertmacro MUI_LANGUAGE "Dutch"
!include "${ROOT}\packaging\texts.nsh"

VIProductVersion "${FILE_VERSION}"
VIFileVersion "${FILE_VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileDescription" "${SHORT_DESCRIPTION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "Comments" "${LONG_DESCRIPTION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_ENGLISH} "ProductVersion" "${VERSION}"

Function .onInit
  ${GetParameters} $0
  StrCpy $Passive 0
  StrCpy $Restart 0
  ClearErrors
  ${GetOptions} $0 "/P" $1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
  ${EndIf}
  ClearErrors
  ${GetOptions} $0 "/R" $1
  ${IfNot} ${Errors}
    StrCpy $Restart 1
  ${EndIf}
FunctionEnd

Function SkipInPassiveMode
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

; Waits until no process runs the program file of $INSTDIR: Windows refuses to open a running program's
; file for writing. Fails the install when it is still running after the wait and the user (if asked)
; does not retry.
!macro WAIT_FOR_PROGRAM_END un
Function ${un}WaitForProgramEnd
  IfFileExists "$INSTDIR\${PROGRAM}" 0 done
  DetailPrint "$(WaitingForProgram)"
  retry:
  StrCpy $R1 0
  check:
  ClearErrors
  FileOpen $R0 "$INSTDIR\${PROGRAM}" a
  ${IfNot} ${Errors}
    FileClose $R0
    Goto done
  ${EndIf}
  IntOp $R1 $R1 + 1
  ${If} $R1 < ${WAIT_STEPS}
    Sleep ${WAIT_STEP_MS}
    Goto check
  ${EndIf}
  ; Silent and passive modes take the default answer: Cancel.
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(ProgramStillRunning)" /SD IDCANCEL IDRETRY retry
  SetErrorLevel 2
  Abort "$(ProgramStillRunning)"
  done:
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM_END ""
!insertmacro WAIT_FOR_PROGRAM_END "un."

Section "Vellorand" ProgramSection
  SectionIn RO
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
  Call WaitForProgramEnd
  SetOutPath "$INSTDIR"
  SetOverwrite on
  File "/oname=${PROGRAM}" "${EXE}"
  WriteUninstaller "$INSTDIR\${UNINSTALLER}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0 SW_SHOWNORMAL \
    "" "${LONG_DESCRIPTION}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Comments" "${LONG_DESCRIPTION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$\"$INSTDIR\${PROGRAM}$\",0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" "$\"$INSTDIR\${UNINSTALLER}$\""
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" "$\"$INSTDIR\${UNINSTALLER}$\" /S"
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function .onInstSuccess
  ${If} $Restart == 1
    Exec "$\"$INSTDIR\${PROGRAM}$\""
  ${EndIf}
FunctionEnd

; The updater ended the program before this ran: a failed update starts the program that is still there,
; so the user is not left without it (unless it is running: the install failed waiting for it).
Function .onInstFailed
  ${If} $Restart == 1
  ${AndIf} ${FileExists} "$INSTDIR\${PROGRAM}"
    ClearErrors
    FileOpen $R0 "$INSTDIR\${PROGRAM}" a
    ${IfNot} ${Errors}
      FileClose $R0
      Exec "$\"$INSTDIR\${PROGRAM}$\""
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitForProgramEnd
  Delete "$INSTDIR\${PROGRAM}"
  Delete "$INSTDIR\${UNINSTALLER}"
  ; Only if empty: a folder the user chose may hold other files.
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  ; The launch-at-login value goes only when it starts this folder's program (it is written as the
  ; quoted program, then its arguments).
  ClearErrors
  ReadRegStr $0 HKCU "${RUN_KEY}" "${RUN_VALUE}"
  ${IfNot} ${Errors}
    StrCpy $1 "$\"$INSTDIR\${PROGRAM}$\""
    StrLen $2 $1
    StrCpy $3 $0 $2
    ${If} $3 == $1
      DeleteRegValue HKCU "${RUN_KEY}" "${RUN_VALUE}"
    ${EndIf}
  ${EndIf}
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
