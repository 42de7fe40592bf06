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
; Every version lives in a folder of its own under the install folder. The Start-menu shortcut
; names the folder that is in use; it is replaced in one rename once the new folder is complete,
; and only then are the other folders removed. An installer stopped at any point therefore leaves
; the shortcut on a complete folder: the old one, or the new one.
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
Var ProgramDir

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN "$ProgramDir\${PROGRAM}"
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
!else
!macro StopPoint point
!macroend
!endif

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

; A folder name that no earlier install uses, so that what is in use is never written over.
Function ChooseProgramDir
  StrCpy $ProgramDir "$INSTDIR\${VERSION}"
  StrCpy $R0 1
  ${DoWhile} ${FileExists} "$ProgramDir\*.*"
    IntOp $R0 $R0 + 1
    StrCpy $ProgramDir "$INSTDIR\${VERSION}-$R0"
  ${Loop}
FunctionEnd

; Every version folder but the one in use. One that is still held (the old launcher has not
; ended, a virus scanner reads a file) stays for the next install to remove.
Function RemoveOtherVersions
  ${GetFileName} $ProgramDir $R3
  FindFirst $R0 $R1 "$INSTDIR\*"
  ${DoWhile} $R1 != ""
    ; Version folders begin with a digit; anything else here is not ours to remove.
    StrCpy $R2 $R1 1
    IntOp $R4 $R2 + 0
    ${If} $R1 != $R3
    ${AndIf} ${FileExists} "$INSTDIR\$R1\*.*"
      ${If} $R4 != 0
      ${OrIf} $R2 == "0"
        RMDir /r "$INSTDIR\$R1"
      ${EndIf}
    ${EndIf}
    FindNext $R0 $R1
  ${Loop}
  FindClose $R0
FunctionEnd

Section "Talven" SecMain
  SectionIn RO
  Call WaitForOldLauncher
  Call CheckWebView2
  Call ChooseProgramDir
  !insertmacro StopPoint "begin"

  SetOutPath "$ProgramDir"
  File "${PAYLOAD}\${PROGRAM}"
  !insertmacro StopPoint "extracting"
!if /FileExists "${PAYLOAD}\WebView2Loader.dll"
  File "${PAYLOAD}\WebView2Loader.dll"
!endif
  ${IfNot} ${FileExists} "$ProgramDir\${PROGRAM}"
    Abort "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  !insertmacro StopPoint "extracted"

  ; The switch: the new shortcut is written beside the old one and renamed over it.
  CreateDirectory "$SMPROGRAMS"
  Delete "${SHORTCUT}.new"
  CreateShortcut "${SHORTCUT}.new" "$ProgramDir\${PROGRAM}" "" "$ProgramDir\${PROGRAM}" 0
  !insertmacro StopPoint "shortcut-written"
  System::Call 'kernel32::MoveFileExW(w "${SHORTCUT}.new", w "${SHORTCUT}", i 0x9) i.R0'
  ${If} $R0 == 0
    Delete "${SHORTCUT}.new"
    DetailPrint "Die Verknüpfung im Startmenü konnte nicht ersetzt werden."
    Abort "Die Installation ist fehlgeschlagen; die bisherige Version bleibt erhalten."
  ${EndIf}
  !insertmacro StopPoint "switched"

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$ProgramDir\${PROGRAM}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  Call RemoveOtherVersions
  !insertmacro StopPoint "cleaned"

  ${If} $Passive == 1
    Exec '"$ProgramDir\${PROGRAM}"'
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
