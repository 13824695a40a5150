@echo off
rem What CI runs on Windows itself, in the folder make-handover.sh laid out,
rem as an administrator on a machine where the product was never installed:
rem a medium whose main package fails first, then the sample medium. Windows
rem Installer logs every package it runs (its Logging policy), and
rem gather-logs.cmd gathers the logs afterwards, however this ended.
rem Exit code 1 when a check failed or could not run.
setlocal
set here=%~dp0
rem "if errorlevel 1" would read a crash's code (0xC0000005, negative to cmd)
rem as success; and each code is read on a line of its own, since wine's cmd
rem ran the right side of "a || b" after a program that exited with 0.
"%here%installation_check.exe" elevated
if %errorlevel% neq 0 exit /b 1
reg add HKLM\Software\Policies\Microsoft\Windows\Installer /v Logging /t REG_SZ /d voicewarmupx /f >nul
if %errorlevel% neq 0 (
  echo run-checks.cmd: cannot turn on Windows Installer's Logging policy
  exit /b 1
)
set result=0
echo run-checks.cmd: the failing medium
"%here%installation_check.exe" failing "%here%failing-medium"
if %errorlevel% neq 0 set result=1
echo run-checks.cmd: the sample medium
"%here%installation_check.exe" typical "%here%sample-medium"
if %errorlevel% neq 0 set result=1
exit /b %result%
