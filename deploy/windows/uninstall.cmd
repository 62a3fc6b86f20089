@echo off
rem Uninstall command of the endpoint manager's application "VORN KR-52T7Q-X
rem firmware 2.01": removes kr52t7q-fw.exe. The drive keeps the firmware it runs
rem (a firmware update is not undone) and the logs stay in
rem %ProgramData%\VORN\kr52t7q-fw.
setlocal
set "PROGRAM_ROOT=%ProgramW6432%"
if not defined PROGRAM_ROOT set "PROGRAM_ROOT=%ProgramFiles%"
if exist "%PROGRAM_ROOT%\VORN\kr52t7q-fw\" rmdir /s /q "%PROGRAM_ROOT%\VORN\kr52t7q-fw"
exit /b 0
