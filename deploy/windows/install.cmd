@echo off
rem Install command of the endpoint manager's application "VORN KR-52T7Q-X firmware
rem 2.01", run under the system account from the application's folder, which
rem holds this file, kr52t7q-fw-x64.exe and kr52t7q-fw-x86.exe:
rem
rem   install.cmd
rem
rem Puts kr52t7q-fw.exe for this Windows where only administrators can change it
rem (the detection script Detect-Kr52t7qFw.ps1 runs it from there), then updates
rem the drive with a log of its own for each run in %ProgramData%\VORN\kr52t7q-fw,
rem update-YYYYMMDDTHHMMSSZ.log (the run's start in UTC); the newest 30 are kept.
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
rem The run's log until it is named after its first line; older runs' logs kept.
set "LOG_RUN=%LOG_DIR%\update-running.log"
set "KEEP_LOGS=30"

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

rem A log left by a run that was cut short (a power cut) gets its name first, so
rem that this run's log starts a file of its own.
if exist "%LOG_RUN%" call :name_log
"%PROGRAM_DIR%\kr52t7q-fw.exe" update --yes --log "%LOG_RUN%"
set "RESULT=%ERRORLEVEL%"
if exist "%LOG_RUN%" call :name_log
call :prune_logs
exit /b %RESULT%

rem Renames the run's log after the time on its first line. The program begins
rem every line with the time in UTC, 2026-12-16T14:10:43.123Z, whatever the
rem computer's language and date settings (%DATE% and %TIME% follow them, wmic
rem is gone from current Windows, and PowerShell does not run everywhere this
rem does), so the name is the same on every computer and sorts by time:
rem update-20261216T141043Z.log, with -2, -3, ... when a run of the same second
rem has the name already. A first line without that time gives update-undated.
:name_log
rem (set /p leaves the variable as it was when the file is empty.)
set "FIRST=none"
set /p FIRST=<"%LOG_RUN%"
set "STAMP=%FIRST:~0,4%%FIRST:~5,2%%FIRST:~8,2%T%FIRST:~11,2%%FIRST:~14,2%%FIRST:~17,2%Z"
set "BASE=update-undated"
rem Digits where the stamp has digits, the separators where it has them.
if not "%FIRST:~4,1%%FIRST:~7,1%%FIRST:~10,1%%FIRST:~13,1%%FIRST:~16,1%%FIRST:~23,1%"=="--T::Z" goto name_base
set "NONDIGIT="
for /f "delims=0123456789" %%c in ("%STAMP:~0,8%%STAMP:~9,6%x") do set "NONDIGIT=%%c"
if "%NONDIGIT%"=="x" set "BASE=update-%STAMP%"
:name_base
set "NAME=%BASE%.log"
set "SUFFIX=1"
:name_next
if not exist "%LOG_DIR%\%NAME%" goto name_found
set /a SUFFIX+=1
set "NAME=%BASE%-%SUFFIX%.log"
if %SUFFIX% LSS 1000 goto name_next
rem Left as it is: the next run names it.
exit /b 0
:name_found
ren "%LOG_RUN%" "%NAME%"
exit /b 0

rem Keeps the newest KEEP_LOGS runs' logs (their names sort by time); other files
rem in the folder, the undated logs among them, are left alone.
:prune_logs
for /f "skip=%KEEP_LOGS% delims=" %%f in ('dir /b /a-d /o-n "%LOG_DIR%\update-2*.log" 2^>nul') do del /f /q "%LOG_DIR%\%%f"
exit /b 0
