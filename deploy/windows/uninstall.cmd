@echo off
rem Uninstall command of the endpoint manager's application "VORN KR-52T7Q-X
rem firmware 2.01": removes kr52t7q-fw.exe (exit code 0), or ends with 1 when it
rem could not. The drive keeps the firmware it runs (a firmware update is not
rem undone) and the logs stay in %ProgramData%\VORN\kr52t7q-fw.
setlocal
set "PROGRAM_ROOT=%ProgramW6432%"
if not defined PROGRAM_ROOT set "PROGRAM_ROOT=%ProgramFiles%"
if exist "%PROGRAM_ROOT%\VORN\kr52t7q-fw\" rmdir /s /q "%PROGRAM_ROOT%\VORN\kr52t7q-fw"
rem A program that could not be removed (running, for instance) is a failure.
if exist "%PROGRAM_ROOT%\VORN\kr52t7q-fw\" exit /b 1
exit /b 0
