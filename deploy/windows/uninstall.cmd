@echo off
rem Uninstall command of the endpoint manager's application "VORN KR-52T7Q-X
rem firmware 2.01": removes kr52t7q-fw.exe (exit code 0), or ends with 1 when it
rem could not. The drive keeps the firmware it runs (a firmware update is not
rem undone) and the logs stay in %ProgramFiles%\VORN\kr52t7q-fw\logs: the
rem program's folder is removed only when nothing is left in it.
setlocal
set "PROGRAM_ROOT=%ProgramW6432%"
if not defined PROGRAM_ROOT set "PROGRAM_ROOT=%ProgramFiles%"
set "PROGRAM_DIR=%PROGRAM_ROOT%\VORN\kr52t7q-fw"
if exist "%PROGRAM_DIR%\kr52t7q-fw.exe" del /f /q "%PROGRAM_DIR%\kr52t7q-fw.exe"
rem A program that could not be removed (running, for instance) is a failure.
if exist "%PROGRAM_DIR%\kr52t7q-fw.exe" exit /b 1
rem Without /s, rmdir removes the folder only when it is empty.
if exist "%PROGRAM_DIR%\" rmdir "%PROGRAM_DIR%" 2>nul
exit /b 0
