@echo off
rem Gathers Windows Installer's logs into msi-logs\ beside this file, from
rem both folders it writes them to. CI runs it in a step of its own after
rem run-checks.cmd, whether that passed, failed or was stopped.
setlocal
set here=%~dp0
if not exist "%here%msi-logs" mkdir "%here%msi-logs"
copy /y "%TEMP%\MSI*.LOG" "%here%msi-logs\" >nul 2>&1
copy /y "%SystemRoot%\Temp\MSI*.LOG" "%here%msi-logs\" >nul 2>&1
exit /b 0
