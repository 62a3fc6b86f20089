<#
Detection rule of the endpoint manager's application "VORN KR-52T7Q-X firmware
2.01" (a custom detection script). The application counts as installed only when
"kr52t7q-fw.exe check --json" ends with exit code 0 and its JSON document says
that the target drive runs the current firmware (state "current"): then this
script writes one line naming the drive and its firmware to standard output and
ends with 0. Anything else (the program not installed yet, exit code 3 "needs
the update", 2 no target drive, 4 another family, 75 another copy running or
the drive busy, 6 drive not reached, a document that cannot be read, ...)
writes nothing and ends with 1: not installed, so the endpoint manager runs the
install command (install.cmd).

Run it as a 64-bit process under the system account, as the install command runs.

Never run by the project's tests: there is no PowerShell where they run. Unlike
install.cmd and uninstall.cmd (run under Wine's cmd.exe there), it is written from
the exit code table and the --json document's description alone.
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

# With --json, standard output is the one document; standard error (the stages
# and any refusal) is not part of the answer.
$output = @(& $program check --json 2>$null)
$code = $LASTEXITCODE
if ($code -ne 0) {
    exit 1
}
try {
    $document = ($output -join "`n") | ConvertFrom-Json -ErrorAction Stop
} catch {
    exit 1
}

$drive = @($document.drives | Where-Object { $_.target -eq $true }) | Select-Object -First 1
if ($document.command -eq 'check' -and $document.exit_code -eq 0 -and $drive -and $drive.state -eq 'current') {
    Write-Output ('{0} {1} {2}: firmware {3}, current' -f $drive.device, $drive.vendor, $drive.product, $drive.revision)
    exit 0
}
exit 1
