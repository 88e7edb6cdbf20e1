;--------------------------------
; Who the install is for, in place of the template's own .onInit and
; un.onInit (cmake/LantrelWindowsPackage.cmake puts them here; the CPACK_
; names between at signs are filled in with the rest of the template).

!include "FileFunc.nsh"

; All users when the installer has an administrator's rights, this user
; alone otherwise. /AllUsers or /CurrentUser on the command line choose
; instead; /AllUsers without those rights is refused, with the system's
; exit status for "elevation required" (740). /D= keeps its folder;
; otherwise all users get Program Files and one user their own programs
; folder. An earlier install for the same users is taken away first.
Function .onInit
  !insertmacro SectionList "InitSection"

  StrCpy $IS_DEFAULT_INSTALLDIR 0
  StrCmp "$INSTDIR" "@CPACK_NSIS_INSTALL_ROOT@\@CPACK_PACKAGE_INSTALL_DIRECTORY@" 0 +2
    StrCpy $IS_DEFAULT_INSTALLDIR 1

  UserInfo::GetAccountType
  Pop $0
  StrCpy $SV_ALLUSERS "JustMe"
  StrCmp $0 "Admin" 0 +2
    StrCpy $SV_ALLUSERS "AllUsers"
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/CurrentUser" $R1
  IfErrors +2
    StrCpy $SV_ALLUSERS "JustMe"
  ClearErrors
  ${GetOptions} $R0 "/AllUsers" $R1
  IfErrors lantrel_scope_chosen
    StrCmp $0 "Admin" lantrel_all_users
    MessageBox MB_OK|MB_ICONSTOP \
      "Installer @CPACK_NSIS_PACKAGE_NAME@ pour tous les utilisateurs demande les droits d'un administrateur." \
      /SD IDOK
    SetErrorLevel 740
    Quit
  lantrel_all_users:
    StrCpy $SV_ALLUSERS "AllUsers"
  lantrel_scope_chosen:

  StrCmp $SV_ALLUSERS "AllUsers" 0 lantrel_current_user
    SetShellVarContext all
    Goto lantrel_scope_set
  lantrel_current_user:
    SetShellVarContext current
    StrCmp $IS_DEFAULT_INSTALLDIR 1 0 lantrel_scope_set
      StrCpy $INSTDIR "$LOCALAPPDATA\Programs\@CPACK_PACKAGE_INSTALL_DIRECTORY@"
  lantrel_scope_set:

  ReadRegStr $0 SHCTX "Software\Microsoft\Windows\CurrentVersion\Uninstall\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@" "UninstallString"
  StrCmp $0 "" lantrel_init_done
  MessageBox MB_YESNOCANCEL|MB_ICONEXCLAMATION \
    "@CPACK_NSIS_PACKAGE_NAME@ est déjà installé.$\n$\nDésinstaller l'ancienne version avant d'installer la nouvelle ?" \
    /SD IDYES IDYES lantrel_uninstall IDNO lantrel_init_done
  Abort
  lantrel_uninstall:
  ; The entry names the uninstaller in quotes. It runs where it is (_?=),
  ; so that it has ended when ExecWait returns.
  StrCpy $1 $0 1
  StrCmp $1 "$\"" 0 +2
    StrCpy $0 $0 -1 1
  ${GetParent} $0 $1
  ClearErrors
  ExecWait '"$0" /S _?=$1'
  IfErrors 0 lantrel_init_done
    MessageBox MB_OK|MB_ICONSTOP "La désinstallation de l'ancienne version a échoué." /SD IDOK
    Abort
  lantrel_init_done:
FunctionEnd

; The uninstaller takes away the install it belongs to: this user's when
; this user's entry names it, all users' otherwise (an administrator may
; have installed for themselves alone).
Function un.onInit
  ReadRegStr $0 HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\@CPACK_PACKAGE_INSTALL_REGISTRY_KEY@" "UninstallString"
  StrCmp $0 "$\"$INSTDIR\@CPACK_NSIS_UNINSTALL_NAME@.exe$\"" +2
    SetShellVarContext all
FunctionEnd
