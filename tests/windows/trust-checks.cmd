@echo off
rem Windows' own judgement of a signed release's files in trust\ (laid out by
rem make-handover.sh --signed): WinVerifyTrust, through the installation
rem checker, which SmartScreen, Smart App Control and a file's Properties
rem build on. Each expectation is read from the checker's line for the file,
rem never from its exit code alone.
rem   trust-checks.cmd untrusted  before the test roots are trusted: setup.exe
rem                               and the main package are CERT_E_UNTRUSTEDROOT
rem   trust-checks.cmd trusted    with trust\root.pem and trust\tsa-root.pem in
rem                               the machine's Root store: both trusted; the
rem                               copy without its intermediate a chain error;
rem                               the copy with a code byte changed
rem                               TRUST_E_BAD_DIGEST
rem Exit code 1 when a file is judged otherwise, 2 on bad usage.
setlocal
set here=%~dp0
set result=0
if "%~1"=="untrusted" (
  call :expect setup.exe CERT_E_UNTRUSTEDROOT
  call :expect NerimInstaller.msi_ CERT_E_UNTRUSTEDROOT
) else if "%~1"=="trusted" (
  call :expect setup.exe "0x00000000 trusted"
  call :expect NerimInstaller.msi_ "0x00000000 trusted"
  call :expect no-intermediate.exe CERT_E_CHAINING CERT_E_UNTRUSTEDROOT
  call :expect changed.exe TRUST_E_BAD_DIGEST
) else (
  echo usage: trust-checks.cmd untrusted^|trusted
  exit /b 2
)
exit /b %result%

rem :expect FILE TEXT [OTHER_TEXT]: the checker's line for trust\FILE says one of them.
rem (find, not findstr: wine's findstr, where the tests run this, ignores /c:.)
:expect
set said=%here%trust\said.txt
"%here%installation_check.exe" trust "%here%trust\%~1" > "%said%"
type "%said%"
set found=0
find "%~2" "%said%" >nul
if %errorlevel% equ 0 set found=1
if not "%~3"=="" (
  find "%~3" "%said%" >nul
  if not errorlevel 1 set found=1
)
if %found% equ 0 (
  echo FAILED: %~1: expected %~2 %~3
  set result=1
) else (
  echo ok: %~1: %~2 %~3
)
exit /b 0
