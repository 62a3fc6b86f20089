@echo off
rem Install command of the endpoint manager's application "VORN KR-52T7Q-X firmware
rem 2.01", run under the system account from the application's folder, which
rem holds this file, kr52t7q-fw-x64.exe and kr52t7q-fw-x86.exe:
rem
rem   install.cmd
rem
rem Puts kr52t7q-fw.exe for this Windows where only administrators can change it
rem (the detection script Detect-Kr52t7qFw.ps1 runs it from there), then updates
rem the drive with its log appended to %ProgramData%\VORN\kr52t7q-fw\update.log.
rem Ends with kr52t7q-fw's exit code: 0 success (updated, or already current),
rem 5 refused with nothing sent (also when the program could not be put in
rem place), 2 no target drive, 6 drive not reached, 11 to 17 "Updating Failure
rem #1." to "#7.".
setlocal

set "PROGRAM_ROOT=%ProgramW6432%"
if not defined PROGRAM_ROOT set "PROGRAM_ROOT=%ProgramFiles%"
set "PROGRAM_DIR=%PROGRAM_ROOT%\VORN\kr52t7q-fw"
set "LOG_DIR=%ProgramData%\VORN\kr52t7q-fw"

set "SOURCE=%~dp0kr52t7q-fw-x86.exe"
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "SOURCE=%~dp0kr52t7q-fw-x64.exe"
if /i "%PROCESSOR_ARCHITEW6432%"=="AMD64" set "SOURCE=%~dp0kr52t7q-fw-x64.exe"

rem Each step is checked by its result, not with ||: Wine's cmd.exe runs what
rem follows || even after a copy that worked. (call ) clears ERRORLEVEL, which
rem copy then sets only when it fails.
if not exist "%PROGRAM_DIR%\" mkdir "%PROGRAM_DIR%"
if not exist "%PROGRAM_DIR%\" exit /b 5
(call )
copy /y "%SOURCE%" "%PROGRAM_DIR%\kr52t7q-fw.exe" >nul
if errorlevel 1 exit /b 5
if not exist "%LOG_DIR%\" mkdir "%LOG_DIR%"
if not exist "%LOG_DIR%\" exit /b 5

"%PROGRAM_DIR%\kr52t7q-fw.exe" update --yes --log "%LOG_DIR%\update.log"
exit /b %ERRORLEVEL%
