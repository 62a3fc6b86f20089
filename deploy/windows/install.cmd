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
rem That folder gets rights of its own (inherited ones removed; SYSTEM and
rem Administrators full control, Users read), so that no user can put a link
rem there for the system account to write through; a folder VORN or kr52t7q-fw
rem that already exists owned by anyone but SYSTEM or Administrators, or that is
rem a link or junction, is refused (73) and nothing is sent to the drive.
rem Ends with kr52t7q-fw's exit code: 0 success (updated, or already current),
rem 75 try again later (another copy, on battery, drive busy), 73 the log cannot
rem be written (also when the program could not be put in place or its log
rem folder is refused), 77 no right to the drive, 2 no target drive, 5 a
rem test-image or damaged program, 6 drive not reached, 11 to 17 "Updating
rem Failure #1." to "#7.".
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
rem copy and icacls then set only when they fail.
if not exist "%PROGRAM_DIR%\" mkdir "%PROGRAM_DIR%"
if not exist "%PROGRAM_DIR%\" exit /b 73
(call )
copy /y "%SOURCE%" "%PROGRAM_DIR%\kr52t7q-fw.exe" >nul
if errorlevel 1 exit /b 73
rem The log's folders: each one that exists must be SYSTEM's or Administrators'
rem (by their SIDs: the names are translated) and no reparse point.
powershell.exe -NoProfile -NonInteractive -Command ^
  "foreach ($d in @('%ProgramData%\VORN', '%LOG_DIR%')) {" ^
  "  if (-not (Test-Path -LiteralPath $d)) { continue }" ^
  "  $i = Get-Item -LiteralPath $d -Force;" ^
  "  $o = (Get-Acl -LiteralPath $d).GetOwner([Security.Principal.SecurityIdentifier]).Value;" ^
  "  if (($i.Attributes -band [IO.FileAttributes]::ReparsePoint) -or ($o -ne 'S-1-5-18' -and $o -ne 'S-1-5-32-544')) {" ^
  "    [Console]::Error.WriteLine(\"install: $d belongs to $o or is a link: refused, nothing was sent to the drive\"); exit 73 } }"
if errorlevel 1 exit /b 73
if not exist "%LOG_DIR%\" mkdir "%LOG_DIR%"
if not exist "%LOG_DIR%\" exit /b 73
(call )
icacls "%LOG_DIR%" /setowner *S-1-5-32-544 >nul
if errorlevel 1 exit /b 73
icacls "%LOG_DIR%" /inheritance:r /grant:r *S-1-5-18:(OI)(CI)F *S-1-5-32-544:(OI)(CI)F *S-1-5-32-545:(OI)(CI)RX >nul
if errorlevel 1 exit /b 73

"%PROGRAM_DIR%\kr52t7q-fw.exe" update --yes --log "%LOG_DIR%\update.log"
exit /b %ERRORLEVEL%
