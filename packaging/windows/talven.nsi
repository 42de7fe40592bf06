; The launcher's Windows installer: per user, no administrator prompt, into
; %LOCALAPPDATA%\Programs\Talven. Built by package.sh, which passes:
;   VERSION      the launcher's version, e.g. 0.1.0
;   COMPANY      the maker's name (the identifier's middle label)
;   PAYLOAD      folder with talven-launcher.exe (already marked as packaged) and its DLLs
;   OUTFILE      the installer to write
;   ICON         the application icon (.ico)
;   TEST_HOOKS   (test builds only) stop points and the notice file, see below
;   FAST_COMPRESSION  zlib in place of LZMA: quicker to build, larger (test builds)
;
; The program has one path that stays the same across versions,
; $INSTDIR\talven-launcher.exe, so that a shortcut or a taskbar pin the player made keeps working
; and groups with the running program. A new version is first unpacked whole into a folder of its
; own beside it; then its loader DLL and its program are each renamed over the one in place (a
; rename within the folder replaces the file in one step), and only then are the other folders
; removed. An installer stopped at any point therefore leaves a complete program at that path:
; the old one, the new one, or, between the two renames, the old program with the new loader DLL,
; whose exports are the same C functions in every version.
;
; Command line:
;   /S               silent: no window at all
;   /PASSIVE         progress shown, nothing asked; starts the launcher when done
;   /WAITPID=<pid>   first wait (bounded) for that process, the launcher being replaced, to end

Unicode true
Target amd64-unicode
!ifdef FAST_COMPRESSION
SetCompressor zlib
!else
SetCompressor /SOLID lzma
!endif
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS Win10
; A file that cannot be written ends the install (a silent installer would otherwise skip it and
; switch to an incomplete folder).
AllowSkipFiles off

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"

!define PRODUCT "Talven"
!define PROGRAM "talven-launcher.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Talven"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"
; The WebView2 runtime's client id, under EdgeUpdate's Clients keys.
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} Installation"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${COMPANY}"

Var Passive
Var StageDir

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!define MUI_FINISHPAGE_RUN_TEXT "${PRODUCT} starten"
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "German"

!ifdef TEST_HOOKS
; TALVEN_INSTALLER_STOP_AT=<point>: the installer ends itself there at once, as if killed.
!macro StopPoint point
  Push $0
  ReadEnvStr $0 TALVEN_INSTALLER_STOP_AT
  ${If} $0 == "${point}"
    System::Call 'kernel32::GetCurrentProcess() p.r0'
    System::Call 'kernel32::TerminateProcess(p r0, i 9)'
  ${EndIf}
  Pop $0
!macroend
; TALVEN_INSTALLER_FAIL_ONCE=<file>: when that file exists, it is removed and the install fails
; once the new version is unpacked, as when its program cannot be put in place.
!macro FailPoint
  Push $0
  ReadEnvStr $0 TALVEN_INSTALLER_FAIL_ONCE
  ${If} $0 != ""
  ${AndIf} ${FileExists} "$0"
    Delete "$0"
    Pop $0
    !insertmacro Fail "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  Pop $0
!macroend
!else
!macro StopPoint point
!macroend
!macro FailPoint
!macroend
!endif

; Ends a failed install. A passive install is an update, whose launcher has ended: the launcher in
; place (the old version, still whole) is started again and the installer ends, as it asks nothing;
; otherwise the message is shown.
!macro Fail message
  ${If} $Passive == 1
    DetailPrint "${message}"
    Call StartLauncherInPlace
    SetErrorLevel 2
    Quit
  ${EndIf}
  Abort "${message}"
!macroend

Function SkipWhenPassive
  ${If} $Passive == 1
    Abort
  ${EndIf}
FunctionEnd

Function .onInit
  SetShellVarContext current
  StrCpy $Passive 0
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PASSIVE" $R1
  ${IfNot} ${Errors}
    StrCpy $Passive 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

; The launcher being replaced holds its files until it has ended; wait for it, but not forever:
; the new version goes into a folder of its own, so only the old folder's removal depends on it.
Function WaitForOldLauncher
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/WAITPID=" $R1
  ${If} ${Errors}
    Return
  ${EndIf}
  DetailPrint "Warte, bis der Launcher beendet ist"
  System::Call 'kernel32::OpenProcess(i 0x00100000, i 0, i R1) p.R2'
  ${If} $R2 != 0
    System::Call 'kernel32::WaitForSingleObject(p R2, i 120000) i.R3'
    System::Call 'kernel32::CloseHandle(p R2)'
  ${EndIf}
FunctionEnd

; The WebView2 runtime, per machine (32-bit view on 64-bit Windows) or per user: a version other
; than empty or 0.0.0.0 under its client key's "pv".
Function CheckWebView2
  SetRegView 32
  ReadRegStr $R0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  SetRegView 64
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKLM "SOFTWARE\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 != ""
  ${AndIf} $R0 != "0.0.0.0"
    Return
  ${EndIf}
  StrCpy $R1 "${PRODUCT} braucht die Microsoft Edge WebView2 Runtime, die auf diesem Computer fehlt. \
Bitte installiere sie (kostenlos, von Microsoft: die „Evergreen“-Runtime unter \
https://developer.microsoft.com/microsoft-edge/webview2/) und starte ${PRODUCT} danach."
  DetailPrint "$R1"
!ifdef TEST_HOOKS
  ; TALVEN_INSTALLER_NOTICE=<file>: the notice goes there too, so a test can read it.
  ReadEnvStr $R2 TALVEN_INSTALLER_NOTICE
  ${If} $R2 != ""
    FileOpen $R3 "$R2" w
    FileWriteUTF16LE /BOM $R3 "$R1"
    FileClose $R3
  ${EndIf}
!endif
  ${If} $Passive == 0
    MessageBox MB_OK|MB_ICONINFORMATION "$R1" /SD IDOK
  ${EndIf}
FunctionEnd

; A folder name that no earlier install uses, so that nothing left by one is written over.
Function ChooseStageDir
  StrCpy $StageDir "$INSTDIR\${VERSION}"
  StrCpy $R0 1
  ${DoWhile} ${FileExists} "$StageDir\*.*"
    IntOp $R0 $R0 + 1
    StrCpy $StageDir "$INSTDIR\${VERSION}-$R0"
  ${Loop}
FunctionEnd

; Renames $R0 over $R1 in one step; $R0 is 0 when that failed. A program or DLL that is running
; cannot be replaced: the player is asked to close it and try again (a silent or passive install
; asks nothing and fails).
Function ReplaceFile
  ${Do}
    System::Call 'kernel32::MoveFileExW(w R0, w R1, i 0x9) i.R2'
    ${If} $R2 != 0
      Return
    ${EndIf}
    ${If} $Passive == 1
      StrCpy $R0 0
      Return
    ${EndIf}
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "${PRODUCT} läuft noch. Bitte schließe ${PRODUCT} \
und versuche es erneut." /SD IDCANCEL IDRETRY retry
    StrCpy $R0 0
    Return
    retry:
  ${Loop}
FunctionEnd

; Every version folder: the unpacked one, now empty, and what earlier installs left (before the
; program had one path, each version was run from its folder). One that is still held (an old
; launcher has not ended, a virus scanner reads a file) stays for the next install to remove.
Function RemoveVersionFolders
  FindFirst $R0 $R1 "$INSTDIR\*"
  ${DoWhile} $R1 != ""
    ; Version folders begin with a digit; anything else here is not ours to remove.
    StrCpy $R2 $R1 1
    IntOp $R4 $R2 + 0
    ${If} ${FileExists} "$INSTDIR\$R1\*.*"
      ${If} $R4 != 0
      ${OrIf} $R2 == "0"
        RMDir /r "$INSTDIR\$R1"
      ${EndIf}
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
FunctionEnd

; The launcher in place: the program's one path, or, for an install of the time before the
; program had one, what the Start-menu entry names.
Function StartLauncherInPlace
  ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
    Exec '"$INSTDIR\${PROGRAM}"'
  ${ElseIf} ${FileExists} "${SHORTCUT}"
    ExecShell "" "${SHORTCUT}"
  ${EndIf}
FunctionEnd

; A passive install that failed where it cannot go on by itself (a file that cannot be written)
; waits for the player to close it; then the launcher in place is started again.
Function .onInstFailed
  ${If} $Passive == 1
    Call StartLauncherInPlace
  ${EndIf}
FunctionEnd

Section "Talven" SecMain
  SectionIn RO
  Call WaitForOldLauncher
  Call CheckWebView2
  Call ChooseStageDir
  !insertmacro StopPoint "begin"

  SetOutPath "$StageDir"
  File "${PAYLOAD}\${PROGRAM}"
  !insertmacro StopPoint "extracting"
!if /FileExists "${PAYLOAD}\WebView2Loader.dll"
  File "${PAYLOAD}\WebView2Loader.dll"
!endif
  ${IfNot} ${FileExists} "$StageDir\${PROGRAM}"
    !insertmacro Fail "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  !insertmacro StopPoint "extracted"
  !insertmacro FailPoint
  ; Leave the unpacked folder, so that the rename below does not fail on it being the working one.
  SetOutPath "$INSTDIR"

  ; The switch: first the loader DLL, so that the program is never in place without one.
!if /FileExists "${PAYLOAD}\WebView2Loader.dll"
  StrCpy $R0 "$StageDir\WebView2Loader.dll"
  StrCpy $R1 "$INSTDIR\WebView2Loader.dll"
  Call ReplaceFile
  ${If} $R0 == 0
    !insertmacro Fail "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
!endif
  !insertmacro StopPoint "loader-switched"
  StrCpy $R0 "$StageDir\${PROGRAM}"
  StrCpy $R1 "$INSTDIR\${PROGRAM}"
  Call ReplaceFile
  ${If} $R0 == 0
    !insertmacro Fail "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  !insertmacro StopPoint "switched"

  ; The Start-menu entry names the program's one path; written beside the old entry (which may
  ; name a version folder of an earlier install) and renamed over it.
  CreateDirectory "$SMPROGRAMS"
  Delete "${SHORTCUT}.new"
  CreateShortcut "${SHORTCUT}.new" "$INSTDIR\${PROGRAM}" "" "$INSTDIR\${PROGRAM}" 0
  !insertmacro StopPoint "shortcut-written"
  System::Call 'kernel32::MoveFileExW(w "${SHORTCUT}.new", w "${SHORTCUT}", i 0x9) i.R0'
  ${If} $R0 == 0
    Delete "${SHORTCUT}.new"
    DetailPrint "Die Verknüpfung im Startmenü konnte nicht ersetzt werden."
    !insertmacro Fail "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  !insertmacro StopPoint "shortcut-switched"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call RemoveVersionFolders
  !insertmacro StopPoint "cleaned"

  ${If} $Passive == 1
    Exec '"$INSTDIR\${PROGRAM}"'
  ${EndIf}
SectionEnd

; The player's data (settings, the installed-pack record, the game folder, the web view's profile)
; lives in the application-data folders, not here, and stays.
Section "Uninstall"
  SetShellVarContext current
  Delete "${SHORTCUT}"
  Delete "${SHORTCUT}.new"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  RMDir /r "$INSTDIR"
SectionEnd
