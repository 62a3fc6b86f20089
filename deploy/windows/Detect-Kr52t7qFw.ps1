<#
Detection rule of the endpoint manager's application "VORN KR-52T7Q-X firmware
2.01" (a custom detection script). The application counts as installed only when
"kr52t7q-fw.exe check" ends with exit code 0, the drive runs the current
firmware, and says so on standard output: then this script writes that line to
standard output and ends with 0. Anything else (the program not installed yet,
exit code 3 "needs the update", 2 no target drive, 4 another family, 75 another
copy running, 6 drive not reached, ...) writes nothing and ends with 1: not
installed, so the endpoint manager runs the install command (install.cmd).

Run it as a 64-bit process under the system account, as the install command runs.

Never run by the project's tests: there is no PowerShell where they run. Unlike
install.cmd and uninstall.cmd (run under Wine's cmd.exe there), it is written from
the exit code table alone.
#>
$ErrorActionPreference = 'Continue'

# Where install.cmd puts the program, else where the MSI package installs it: the
# 64-bit Program Files on 64-bit Windows, from a 32-bit process too.
$programFiles = if ($env:ProgramW6432) { $env:ProgramW6432 } else { $env:ProgramFiles }
$program = @(
    (Join-Path $programFiles 'VORN\kr52t7q-fw\kr52t7q-fw.exe'),
    (Join-Path $programFiles 'VORN\KR-52T7Q-X Firmware Update\kr52t7q-fw.exe')
) | Where-Object { Test-Path -LiteralPath $_ -PathType Leaf } | Select-Object -First 1
if (-not $program) {
    exit 1
}

# Standard error (refusals and failures) is not part of the answer.
$output = @(& $program check 2>$null)
$code = $LASTEXITCODE
$lines = @($output | Where-Object { "$_".Trim() -ne '' })
if ($code -eq 0 -and $lines.Count -gt 0) {
    Write-Output ($lines -join ' ')
    exit 0
}
exit 1
