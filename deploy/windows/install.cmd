@echo off
rem Install command of the endpoint manager's application "VORN KR-52T7Q-X firmware
rem 2.01", run under the system account from the application's folder, which
rem holds this file, kr52t7q-fw-x64.exe and kr52t7q-fw-x86.exe:
rem
rem   install.cmd
rem
rem Puts kr52t7q-fw.exe for this Windows where only administrators can change it
rem (the detection script Detect-Kr52t7qFw.ps1 runs it from there), then updates
rem the drive with a log of its own for each run in the program's folder,
rem %ProgramFiles%\VORN\kr52t7q-fw\logs, update-YYYYMMDDTHHMMSSZ.log (the run's
rem start in UTC); the newest 30 are kept. Only administrators can create
rem anything in Program Files, so no user can make that folder first or put a
rem file or link in it, not even before its rights are set. It then gets rights
rem of its own (inherited ones removed; SYSTEM and Administrators full control,
rem Users read). A folder kr52t7q-fw or logs owned by anyone but SYSTEM or
rem Administrators, or that is a link or junction, is refused (73) and nothing
rem is sent to the drive. A run's log that SYSTEM or Administrators do not own
rem is never read: it is named update-undated.log.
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
rem The logs live in the program's folder, made by this script in Program Files,
rem whose rights already keep the program itself from users, rather than in a
rem folder of ProgramData (any user may create one there first, or a file in it
rem before its rights are narrowed) or of %SystemRoot%\Logs (a second place whose
rem rights would have to be trusted). uninstall.cmd leaves them there.
set "LOG_DIR=%PROGRAM_DIR%\logs"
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
  "foreach ($d in @('%PROGRAM_DIR%', '%LOG_DIR%')) {" ^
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
rem is gone from current Windows), so the name is the same on every computer and
rem sorts by time: update-20261216T141043Z.log, with -2, -3, ... when a run of
rem the same second has the name already. A first line that does not begin with
rem that time, or a log that neither SYSTEM nor Administrators own (by their
rem SIDs; such a log is not read at all), gives update-undated.
rem
rem The log's text is never parsed by cmd: %...% expands text before cmd reads
rem it as a command, so a first line with a quote and an ampersand would run
rem what follows them as the system account. The first word of the first line
rem that is not empty is read into the variable T-Z by FOR, which cmd does not
rem parse again; "set T-Z" prints it as data, and FOR /F finds no token in that
rem line when it holds nothing but the characters of the variable's name and of
rem a time (digits, - T : . Z and =). Only then is it cut with %...%.
rem (findstr, and delayed expansion's !T-Z:~0,4!, would do as well on Windows,
rem but not in Wine's cmd.exe, where the tests run.)
:name_log
set "BASE=update-undated"
powershell.exe -NoProfile -NonInteractive -Command ^
  "$ErrorActionPreference = 'Stop';" ^
  "try { $i = Get-Item -LiteralPath '%LOG_RUN%' -Force;" ^
  "  $o = (Get-Acl -LiteralPath '%LOG_RUN%').GetOwner([Security.Principal.SecurityIdentifier]).Value } catch { exit 1 };" ^
  "if (($i.Attributes -band [IO.FileAttributes]::ReparsePoint) -or ($o -ne 'S-1-5-18' -and $o -ne 'S-1-5-32-544')) { exit 1 }"
if errorlevel 1 goto name_base
set "T-Z="
for /f "usebackq tokens=1 delims= " %%w in ("%LOG_RUN%") do if not defined T-Z set "T-Z=%%w"
if not defined T-Z goto name_base
set "OTHER="
for /f "delims==0123456789-T:.Z" %%c in ('set T-Z') do set "OTHER=1"
if defined OTHER goto name_base
rem The separators where the time has them, and digits everywhere else.
if not "%T-Z:~4,1%%T-Z:~7,1%%T-Z:~10,1%%T-Z:~13,1%%T-Z:~16,1%%T-Z:~19,1%%T-Z:~23%"=="--T::.Z" goto name_base
for /f "delims=0123456789" %%c in ("%T-Z:~0,4%%T-Z:~5,2%%T-Z:~8,2%%T-Z:~11,2%%T-Z:~14,2%%T-Z:~17,2%%T-Z:~20,3%") do set "OTHER=1"
if defined OTHER goto name_base
set "BASE=update-%T-Z:~0,4%%T-Z:~5,2%%T-Z:~8,2%T%T-Z:~11,2%%T-Z:~14,2%%T-Z:~17,2%Z"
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
