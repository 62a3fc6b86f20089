#!/usr/bin/env bash
# The Ansible playbook deploy/ansible/kr52t7q-fw.yml, run for real by Debian's
# ansible-core against this computer (connection: local), one case per run:
#
#   playbook_test.sh drive        a package of the flashing test program installed
#                                 by the playbook, the stand-in drive preloaded
#   playbook_test.sh rollout      three computers with stand-in drives: a dry run
#                                 (--check) and a rollout whose first computer has
#                                 no target drive
#   playbook_test.sh exit-codes   every exit code of check and update, from a
#                                 program that ends with the code it is told and
#                                 answers with its JSON document
#   playbook_test.sh repository   the role's repository mode: the package from a
#                                 signed apt repository (scripts/release/apt-repository.sh)
#                                 that is the computer's one apt source
#
# drive: the playbook installs a test package of kr52t7q-fw (made by
# scripts/package/package-deb.sh from CLI_FLASH_EXE, the program built with the tests'
# image; its version says test-image), in overlays of /usr, /var and /etc that
# end with the case: nothing is installed on this computer. The stand-in drive
# (tests/e2e/sgdrive) is preloaded into the program through the playbook's
# kr52t7q_fw_environment and keeps its firmware from one program to the next.
# The inventory names the package with the role's {{ kr52t7q_fw_deb_arch }}, as
# for a mixed fleet. First a computer said to be armhf, then one without dpkg:
# each fails before anything is copied, saying why. Then a dry run, before the
# package is installed: nothing installed, the drive not reached. Then three
# runs: the first installs this computer's package (amd64 here) and flashes the
# drive (changed=1, the image arrived, the log was fetched); the second changes
# nothing (changed=0, the drive is only asked what it runs); the third has a
# drive that goes away mid-download: that host fails with its log fetched and
# its exit code in the output, and the rollout stops before the next batch (the
# default serial and max_fail_percentage). Each run's summary lists the computer
# as it should.
#
# rollout: the same test package. A computer with only an ordinary drive, then
# two whose drives need the update, in the default batches: the first is skipped
# and the rollout goes on to flash the two others. Then a dry run of three
# computers (current, needs the update, no target drive): changed only for the
# second, and no drive is sent anything but identification.
#
# repository: the same test package in a flat apt repository made by
# scripts/release/apt-repository.sh and signed with a throwaway OpenPGP key, the computer's
# apt sources (in the overlay of /etc) holding that repository alone with its
# keyring as signed-by; the playbook with kr52t7q_fw_install: repository installs
# the package from it and flashes the stand-in drive (changed=1).
#
# Environment (set by CTest): E2E_BUILD_DIR, CLI_FLASH_EXE, FLASH_IMAGE, SGDRIVE_SO.
set -euo pipefail

CASE=${1:?usage: playbook_test.sh drive|rollout|exit-codes|repository}
: "${E2E_BUILD_DIR:?}" "${CLI_FLASH_EXE:?}" "${FLASH_IMAGE:?}" "${SGDRIVE_SO:?}"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
PLAYBOOK=$SOURCE/deploy/ansible/kr52t7q-fw.yml
RUN=$E2E_BUILD_DIR/e2e/deploy/$CASE
# shellcheck source=tests/e2e/messages.sh
source "$SOURCE/tests/e2e/messages.sh"
# shellcheck source=tests/deploy/overlays.sh disable=SC1091
. "$SOURCE/tests/deploy/overlays.sh"

log() { printf '[playbook %s] %s\n' "$CASE" "$*" >&2; }
fail() {
  log "FAIL: $*"
  [ -f "$RUN/ansible.txt" ] && { echo '--- ansible-playbook' >&2; cat "$RUN/ansible.txt" >&2; }
  exit 1
}

# The controller's settings: nothing from the user's own, files in the case's folder.
ansible_env() {
  export HOME=$RUN/home ANSIBLE_CONFIG=$RUN/ansible.cfg
  mkdir -p "$HOME"
  # A module piped to an unbuffered python is read from the pipe a byte at a
  # time (a quarter of a second of processor time for each task of each host).
  unset PYTHONUNBUFFERED
  # As a fleet is run: a fork for each host of the largest case, the modules piped
  # to the interpreter rather than copied as files first. No host_vars or
  # group_vars folders here: they are looked for once, not for every task.
  cat >"$ANSIBLE_CONFIG" <<EOF
[defaults]
nocolor = true
retry_files_enabled = false
local_tmp = $RUN/home/tmp
interpreter_python = /usr/bin/python3
forks = 25
run_vars_plugins = start

[connection]
pipelining = true
EOF
}

# play INVENTORY [ARGS...]: runs the playbook, its output to ansible.txt, its exit
# code to RC and its time in seconds to SECONDS_TAKEN.
play() {
  local inventory=$1 started ended
  shift
  started=$(date +%s%N)
  set +e
  ansible-playbook -i "$inventory" "$PLAYBOOK" "$@" </dev/null >"$RUN/ansible.txt" 2>&1
  RC=$?
  set -e
  ended=$(date +%s%N)
  SECONDS_TAKEN=$(awk -v ns=$((ended - started)) 'BEGIN { printf "%.1f", ns / 1e9 }')
}

recap_line() { grep -E "^$1 +: ok=" "$RUN/ansible.txt" || true; }

# expect_recap HOST CHANGED FAILED
expect_recap() {
  local line
  line=$(recap_line "$1")
  [ -n "$line" ] || fail "no recap line for $1"
  [[ "$line" =~ changed=$2\ .*failed=$3\  ]] || fail "recap of $1: $line; expected changed=$2 failed=$3"
}

# The summary play's lines, one per line.
summary() {
  sed -n '/^TASK \[List the computers by what was found or done\]/,/^PLAY RECAP/p' "$RUN/ansible.txt" |
    sed -n 's/^        "\(.*\)",\{0,1\}$/\1/p'
}
expect_summary() {
  [ "$(summary)" = "$1" ] || fail "$(printf 'the summary is:\n%s\nexpected:\n%s' "$(summary)" "$1")"
}

# --- drive

# An inventory host with a stand-in drive of its own: HOST FAULT [KIND]. KIND
# "ordinary": the computer has only an ordinary DVD drive, the device named;
# "current": the target runs the program's image already.
drive_host() {
  local host=$1 fault=$2 kind=${3:-} drive=$RUN/drive-$1 device
  mkdir -p "$drive/out"
  : >"$drive/target.dev"
  : >"$drive/ordinary.dev"
  device=$drive/target.dev
  [ "$kind" != ordinary ] || device=$drive/ordinary.dev
  [ "$kind" != current ] || cp "$FLASH_IMAGE" "$drive/firmware.bin"
  cat <<EOF
    $host:
      kr52t7q_fw_device: $device
      kr52t7q_fw_environment:
        LD_PRELOAD: $SGDRIVE_SO
        SGDRIVE_TARGET: $drive/target.dev
        SGDRIVE_ORDINARY: $drive/ordinary.dev
        SGDRIVE_OUT: $drive/out
        SGDRIVE_FIRMWARE: $drive/firmware.bin
        SGDRIVE_WRITE_MS: "1000"
        SGDRIVE_FAULT: "$fault"
        SGDRIVE_DEVICE: sr
EOF
}

drive_inventory() {
  local file=$1
  shift
  {
    printf 'kr52t7q_fw:\n  vars:\n'
    printf '    ansible_connection: local\n    ansible_become: false\n'
    printf '    kr52t7q_fw_install: %s\n' "${INSTALL:-deb}"
    printf '    kr52t7q_fw_deb: "%s"\n' "$DEB"
    printf '    kr52t7q_fw_fetch_dir: %s\n' "$RUN/fetched"
    printf '  hosts:\n'
    local host_entry
    # HOST[@KIND]=FAULT
    for host_entry in "$@"; do
      local name=${host_entry%%=*}
      drive_host "${name%@*}" "${host_entry#*=}" "$([[ "$name" != *@* ]] || echo "${name#*@}")"
    done
  } >"$file"
}

# The drive's commands, one opcode per line (12 INQUIRY, 3C READ BUFFER, 3B WRITE
# BUFFER, 1B START STOP UNIT, 00 TEST UNIT READY).
opcodes() { sed -n 's/^target cdb=\(..\).*/\1/p' "$1" | uniq; }
# Every command sent to either drive of a host, opcodes as above, sorted and once.
all_opcodes() { sed -n 's/^[a-z]* cdb=\(..\).*/\1/p' "$1" 2>/dev/null | sort -u | tr '\n' ' '; }

# enter_overlays: runs this case again in a mount and network namespace of its own,
# with overlays of /usr, /var and /etc.
enter_overlays() {
  if [ "$(id -u)" != 0 ]; then
    log "SKIP: the package is installed in overlays of /usr, /var and /etc, which needs root"
    exit 77
  fi
  if [ "${KR52T7Q_FW_PLAYBOOK_OVERLAY:-}" != 1 ]; then
    rm -rf "$RUN"
    mkdir -p "$RUN"
    exec unshare --mount --propagation private --net env KR52T7Q_FW_PLAYBOOK_OVERLAY=1 bash "$0" "$CASE"
  fi
  # From here on, in a mount namespace of its own: what dpkg and apt write goes
  # to memory and ends with the case. A network namespace of its own keeps the
  # program's machine-wide lock (an abstract socket) apart from any other copy
  # of the program on this computer.
  mount_overlays "$RUN/layers" kr52t7q-fw-playbook || fail "cannot install the package in overlays"
  # Without a network apt can fetch nothing from the computer's sources, so their
  # lists only cost time: apt reads them all each time it opens its cache (several
  # times for each install). The repository case reads its own. Nor is the manual
  # pages' index brought up to date after each install.
  find /var/lib/apt/lists -maxdepth 1 -type f -delete
  rm -f /var/lib/man-db/auto-update
  # The program's lock and marker in a /run of the case's own, so that cases run
  # side by side.
  mount -t tmpfs -o mode=755 kr52t7q-fw-playbook-run /run
}

# deb_path NAME: the package file NAME in $RUN/package as an inventory names it
# for a mixed fleet, its architecture left to the role (kr52t7q_fw_deb_arch:
# what the computer's dpkg says).
deb_path() {
  local arch
  arch=$(dpkg --print-architecture)
  [[ "$1" == *_"$arch".deb ]] || fail "the test package $1 is not this computer's ($arch)"
  echo "$RUN/package/${1%_"$arch".deb}_{{ kr52t7q_fw_deb_arch }}.deb"
}

case_drive() {
  enter_overlays
  local name
  name=$(bash "$SOURCE/scripts/package/package-deb.sh" --program "$CLI_FLASH_EXE" --out "$RUN/package" --test-image)
  [[ "$name" == *~test-image-* ]] || fail "the test package $name does not say test-image"
  DEB=$(deb_path "$name")
  ansible_env

  # A computer of an architecture without a package (armhf here, as if dpkg said
  # so) fails before anything is copied or installed, saying what it is and what
  # is served.
  drive_inventory "$RUN/first.yml" first=
  play "$RUN/first.yml" -e kr52t7q_fw_deb_arch=armhf
  [ "$RC" = 2 ] || fail "the run on an armhf computer ended with $RC, expected 2 (the host failed)"
  expect_recap first 0 1
  log "an armhf computer: $SECONDS_TAKEN s; $(recap_line first)"
  grep -F 'fatal: [first]: FAILED!' "$RUN/ansible.txt" |
    grep -F '"msg": "kr52t7q-fw is built for amd64 and arm64 computers; this computer is armhf (dpkg --print-architecture): there is no package for it, and nothing was installed"' >&2 ||
    fail "the refusal of an armhf computer does not say why"
  ! dpkg-query -W kr52t7q-fw >/dev/null 2>&1 || fail "the package was installed on an armhf computer"
  [ ! -e /var/cache/kr52t7q-fw ] || fail "a package was copied to an armhf computer"
  [ ! -e "$RUN/drive-first/out/log.txt" ] || fail "the drive of an armhf computer was reached"
  # So does a computer without dpkg (hidden in the overlay of /usr for one run).
  [ "$(findmnt -n -o FSTYPE /usr)" = overlay ] || fail "/usr is not the case's overlay"
  mv /usr/bin/dpkg "$RUN/dpkg"
  play "$RUN/first.yml"
  mv "$RUN/dpkg" /usr/bin/dpkg
  [ "$RC" = 2 ] || fail "the run on a computer without dpkg ended with $RC, expected 2 (the host failed)"
  expect_recap first 0 1
  log "a computer without dpkg: $SECONDS_TAKEN s; $(recap_line first)"
  grep -F 'fatal: [first]: FAILED!' "$RUN/ansible.txt" |
    grep -F '"msg": "kr52t7q_fw_install: deb installs a Debian package, and this computer has no working dpkg (dpkg --print-architecture: [Errno 2] No such file or directory' >&2 ||
    fail "the refusal of a computer without dpkg does not say why"
  [ ! -e /var/cache/kr52t7q-fw ] || fail "a package was copied to a computer without dpkg"

  # 0. A dry run before the package is on the computer: nothing installed, the
  # drive not reached, the computer listed as not checked.
  play "$RUN/first.yml" --check
  [ "$RC" = 0 ] || fail "the dry run without the package ended with $RC"
  expect_recap first 0 0
  expect_summary "program not installed yet (a dry run: not checked) (1): first"
  ! dpkg-query -W kr52t7q-fw >/dev/null 2>&1 || fail "the dry run installed the package"
  [ ! -e "$RUN/drive-first/out/log.txt" ] || fail "the dry run reached the drive"

  # 1. The drive needs the update: the package of this computer's architecture
  # installed, checked, flashed, log fetched.
  play "$RUN/first.yml"
  [ "$RC" = 0 ] || fail "the first run ended with $RC"
  expect_recap first 1 0
  log "first run, one host: $SECONDS_TAKEN s; $(recap_line first)"
  expect_summary "updated (1): first"
  [ "$(dpkg-query -W -f 'kr52t7q-fw_${Version}_${Architecture}.deb' kr52t7q-fw)" = "$name" ] ||
    fail "the playbook did not install $name"
  cmp "$FLASH_IMAGE" "$RUN/drive-first/out/image.bin" || fail "the drive did not receive the program's image"
  local fetched
  fetched=$(find "$RUN/fetched/first" -name 'update-*.log')
  [ "$(echo "$fetched" | wc -w)" = 1 ] || fail "not one fetched log: $fetched"
  head -n1 "$fetched" | grep -qE 'Z kr52t7q-fw 2\.01 \(Linux x86_64\): update --yes --json --log /var/log/kr52t7q-fw/update-[0-9]{8}T[0-9]{6}Z\.log -- ' ||
    fail "the fetched log does not begin with the update's command line"
  grep -q "message: OK: $(msg kMessageUpdated)\$" "$fetched" || fail "the fetched log has no success"
  [ "$(tail -n1 "$fetched" | cut -d' ' -f2-)" = "exit code 0" ] || fail "the fetched log does not end with exit code 0"
  # The check, the update's reading before its question, the update's own qualification.
  [ "$(opcodes "$RUN/drive-first/out/log.txt" | tr '\n' ' ')" = "12 3C 12 3C 12 3C 1B 00 3B 00 1B 12 " ] ||
    fail "the drive received other commands: $(opcodes "$RUN/drive-first/out/log.txt" | tr '\n' ' ')"

  # 2. The drive is current: nothing changes, and the drive is only asked what it runs.
  rm "$RUN/drive-first/out/log.txt"
  play "$RUN/first.yml"
  [ "$RC" = 0 ] || fail "the second run ended with $RC"
  expect_recap first 0 0
  log "second run: $SECONDS_TAKEN s; $(recap_line first)"
  expect_summary "current firmware (1): first"
  [ "$(opcodes "$RUN/drive-first/out/log.txt")" = 12 ] ||
    fail "an up-to-date drive was sent more than INQUIRY: $(opcodes "$RUN/drive-first/out/log.txt" | tr '\n' ' ')"
  [ "$(find "$RUN/fetched/first" -name 'update-*.log' | wc -l)" = 1 ] || fail "the second run fetched a log"

  # 3. A drive gone mid-download fails its host, with the log fetched and the
  # exit code in the output; the next batch (the host "after") is never started.
  drive_inventory "$RUN/third.yml" failing=chunk=40:enodev after=
  play "$RUN/third.yml"
  [ "$RC" = 2 ] || fail "the third run ended with $RC, expected 2 (a host failed)"
  expect_recap failing 0 1
  log "third run: $SECONDS_TAKEN s; $(recap_line failing)"
  [ -z "$(recap_line after)" ] || fail "the rollout went on after a failed host: $(recap_line after)"
  [ ! -e "$RUN/drive-after/out/log.txt" ] || fail "the next batch's drive was reached"
  grep -qF 'update ended with exit code 14 (Updating Failure #4.: the image could not be sent; the drive keeps its old firmware)' \
    "$RUN/ansible.txt" || fail "the output does not give the exit code and its meaning"
  grep -qF "Error: $(msg kMessageFailureChunk)" "$RUN/ansible.txt" || fail "the output lacks the program's message"
  fetched=$(find "$RUN/fetched/failing" -name 'update-*.log')
  { [ -n "$fetched" ] && [ "$(tail -n1 "$fetched" | cut -d' ' -f2-)" = "exit code 14" ]; } ||
    fail "the failed update's log was not fetched"
  grep -q 'errno ENODEV' "$RUN/drive-failing/out/log.txt" || fail "the fault did not happen"
  [ "$(tail -n1 "$RUN/drive-failing/out/log.txt" | grep -c 'errno ENODEV')" = 1 ] ||
    fail "the drive was sent commands after it went away"
}

# --- rollout

# Three computers (one whose drive is current, one whose drive needs the update,
# one with only an ordinary DVD drive) in a dry run, then a rollout whose first
# batch is a computer without the drive.
case_rollout() {
  enter_overlays
  local name host
  name=$(bash "$SOURCE/scripts/package/package-deb.sh" --program "$CLI_FLASH_EXE" --out "$RUN/package" --test-image)
  DEB=$(deb_path "$name")
  ansible_env

  # The rollout: the computer without the drive is skipped, as the first batch
  # of one, and the two others are flashed in the batches after it.
  drive_inventory "$RUN/rollout.yml" no-drive@ordinary= needs-a= needs-b=
  play "$RUN/rollout.yml"
  [ "$RC" = 0 ] || fail "the rollout with a computer without the drive first ended with $RC"
  expect_recap no-drive 0 0
  expect_recap needs-a 1 0
  expect_recap needs-b 1 0
  log "rollout, a computer without the drive first: $SECONDS_TAKEN s"
  grep -E '^(no-drive|needs-a|needs-b) +: ok=' "$RUN/ansible.txt" >&2
  for host in needs-a needs-b; do
    cmp "$FLASH_IMAGE" "$RUN/drive-$host/out/image.bin" || fail "$host's drive did not receive the program's image"
  done
  [ "$(all_opcodes "$RUN/drive-no-drive/out/log.txt")" = "12 " ] ||
    fail "the ordinary drive was sent more than INQUIRY: $(all_opcodes "$RUN/drive-no-drive/out/log.txt")"
  expect_summary "updated (2): needs-a, needs-b
no target drive (1): no-drive"
  summary | sed 's/^/  /' >&2

  # The dry run, with the package installed by the rollout: only the computer
  # whose drive needs the update is changed; every drive is only identified.
  drive_inventory "$RUN/dry-run.yml" current@current= needs= no-target@ordinary=
  play "$RUN/dry-run.yml" --check
  [ "$RC" = 0 ] || fail "the dry run ended with $RC"
  expect_recap current 0 0
  expect_recap needs 1 0
  expect_recap no-target 0 0
  log "dry run: $SECONDS_TAKEN s"
  grep -E '^(current|needs|no-target) +: ok=' "$RUN/ansible.txt" >&2
  for host in current needs no-target; do
    [[ "$(all_opcodes "$RUN/drive-$host/out/log.txt")" =~ ^(12 )?(3C )?$ ]] ||
      fail "the dry run sent $host's drive more than identification: $(all_opcodes "$RUN/drive-$host/out/log.txt")"
  done
  [ -n "$(all_opcodes "$RUN/drive-needs/out/log.txt")" ] || fail "the dry run did not check the drive"
  if [ -e "$RUN/drive-needs/out/image.bin" ] || [ -e "$RUN/drive-needs/firmware.bin" ]; then
    fail "the dry run sent the image"
  fi
  [ ! -e "$RUN/fetched/needs" ] || fail "the dry run fetched a log"
  grep -A1 -F 'changed: [needs] => {' "$RUN/ansible.txt" |
    grep -qxF "    \"msg\": \"$RUN/drive-needs/target.dev: firmware D110 needs the update (a dry run sends it nothing)\"" ||
    fail "the dry run does not name the drive it would flash"
  expect_summary "needs the update (a dry run: a real run flashes these) (1): needs
current firmware (1): current
no target drive (1): no-target"
  summary | sed 's/^/  /' >&2
}

# --- repository

case_repository() {
  enter_overlays
  # A throwaway OpenPGP key for the repository.
  local gpg_home=$RUN/gpg
  mkdir -m 700 "$gpg_home"
  openssl rand -hex 16 >"$RUN/passphrase"
  gpg --homedir "$gpg_home" --batch --pinentry-mode loopback --passphrase-file "$RUN/passphrase" \
    --quick-gen-key 'VORN playbook test <playbook-test@vorn.invalid>' ed25519 sign 1d 2>/dev/null
  gpg --homedir "$gpg_home" --batch --pinentry-mode loopback --passphrase-file "$RUN/passphrase" \
    --armor --export-secret-keys >"$RUN/key.asc"
  gpgconf --homedir "$gpg_home" --kill gpg-agent

  local name repo=$RUN/dist/apt
  name=$(bash "$SOURCE/scripts/package/package-deb.sh" --program "$CLI_FLASH_EXE" --out "$RUN/dist" --test-image)
  UPDATER_OPENPGP_KEY=$RUN/key.asc UPDATER_OPENPGP_PASSPHRASE_FILE=$RUN/passphrase \
    bash "$SOURCE/scripts/release/apt-repository.sh" "$RUN/dist" >&2
  # apt reads file: sources as its own user, _apt.
  chmod -R a+rX "$RUN/dist"
  # The computer's apt sources (the overlay's /etc): that repository alone.
  rm -rf /etc/apt/sources.list.d
  mkdir -p /etc/apt/sources.list.d
  : >/etc/apt/sources.list
  echo "deb [signed-by=$repo/VORN-archive-keyring.gpg] file:$repo ./" >/etc/apt/sources.list.d/vorn.list
  DEB=/nonexistent/kr52t7q-fw.deb INSTALL=repository
  ansible_env

  drive_inventory "$RUN/repository.yml" from-repository=
  play "$RUN/repository.yml"
  [ "$RC" = 0 ] || fail "the run ended with $RC"
  expect_recap from-repository 1 0
  log "repository mode: $SECONDS_TAKEN s; $(recap_line from-repository)"
  [ "$(dpkg-query -W -f 'kr52t7q-fw_${Version}_${Architecture}.deb' kr52t7q-fw)" = "$name" ] ||
    fail "the playbook did not install $name from the repository"
  [ -n "$(find /var/lib/apt/lists -name '*_dist_apt_._Packages*')" ] ||
    fail "apt has no lists of the repository: the package did not come from it"
  cmp "$FLASH_IMAGE" "$RUN/drive-from-repository/out/image.bin" || fail "the drive did not receive the program's image"
}

# --- exit-codes

# A stand-in for the program that answers with its --json document: "check" and
# "update" end with the codes the host's environment gives, one per call in turn
# (FAKE_CHECK=75,75,0: refused twice, then current; the last one repeats), and
# say so in a document as the program would. A code is a number, 0-current
# (update: found the drive current) or not-json (no document). Every call is
# written to FAKE_CALLS, and every document beside it; update writes its log.
write_fake_program() {
  cat >"$RUN/fake-kr52t7q-fw" <<'EOF'
#!/usr/bin/python3
import json, os, sys

args = sys.argv[1:]
with open(os.environ["FAKE_CALLS"], "a") as calls:
    calls.write(" ".join(args) + "\n")
if args == ["--version"]:
    print("kr52t7q-fw 2.01 (Linux x86_64)")
    sys.exit(0)
command = args[0] if args else ""
if command not in ("check", "update") or "--json" not in args:
    sys.exit(99)
if command == "update" and args[1:3] != ["--yes", "--json"]:
    sys.exit(99)

# This call's answer: the next of the host's codes.
codes = os.environ["FAKE_" + command.upper()].split(",")
counter = os.environ["FAKE_CALLS"] + "." + command
before = int(open(counter).read()) if os.path.exists(counter) else 0
with open(counter, "w") as f:
    f.write(str(before + 1))
answer = codes[min(before, len(codes) - 1)]

if command == "update":
    with open(args[args.index("--log") + 1], "a") as log:
        log.write("update " + answer + "\n")
if answer == "not-json":
    print("Checking /dev/sr0 (VORN KR-52T7Q-X D110)")
    sys.exit(3)
code = 0 if answer == "0-current" else int(answer)
flashed = command == "update" and answer == "0"

target = {"device": "/dev/sr0", "vendor": "VORN", "product": "KR-52T7Q-X", "target": True}
ordinary = {"device": "/dev/sr1", "vendor": "ASTRAL", "product": "DVD-RW DR8S", "revision": "1.02",
            "target": False, "family": None, "state": "not-target"}
if code == 0:
    drive = dict(target, revision="E202", family="RT6", state="current")
elif code == 3 or (command == "update" and code >= 11):
    drive = dict(target, revision="D110", family="RT6", state="needs-update")
elif code == 4:
    drive = dict(target, revision="D110", family="QX2", state="other-family")
elif code in (6, 75):
    drive = dict(target, revision="D110", family=None, state="unreachable")
else:
    drive = None
document = {
    "program": "kr52t7q-fw", "version": "2.01", "system": "Linux x86_64",
    "command": command, "exit_code": code, "exit_meaning": "(meaning of %d)" % code,
    "message": {"id": "fake", "text": "(message of %s)" % answer},
    "drives": [ordinary] + ([drive] if drive else []),
}
if command == "update":
    document["result"] = ("updated" if flashed else "current" if code == 0 else
                          "no-change" if code == 4 else "failed" if code >= 11 and code <= 17 else "refused")
    document["failure"] = code - 10 if 11 <= code <= 17 else None
    document["firmware_before"], document["firmware_after"] = ("D110", "E202") if flashed else (None, None)
# Kept for the test to check against the program's schema.
with open("%s.%s.%d.json" % (os.environ["FAKE_CALLS"], command, before + 1), "w") as copy:
    json.dump(document, copy)
print(json.dumps(document, indent=2))
if code != 0:
    print("Error: code %d" % code, file=sys.stderr)
sys.exit(code)
EOF
  chmod +x "$RUN/fake-kr52t7q-fw"
}

# fake_inventory FILE [SETTING=VALUE...] <<< "HOST CHECK UPDATE ..." lines: an
# inventory of hosts of the stand-in program, in that order.
fake_inventory() {
  local file=$1 setting host check update
  shift
  {
    printf 'kr52t7q_fw:\n  vars:\n'
    printf '    ansible_connection: local\n    ansible_become: false\n'
    printf '    kr52t7q_fw_install: none\n    kr52t7q_fw_program: %s\n' "$RUN/fake-kr52t7q-fw"
    printf '    kr52t7q_fw_log_dir: %s\n    kr52t7q_fw_fetch_dir: %s\n' "$RUN/logs/{{ inventory_hostname }}" "$RUN/fetched"
    printf '    kr52t7q_fw_retry_delay: 0\n'
    for setting in "$@"; do printf '    %s: %s\n' "${setting%%=*}" "${setting#*=}"; done
    printf '  hosts:\n'
    while read -r host check update _; do
      [ -n "$host" ] || continue
      printf '    %s:\n      kr52t7q_fw_environment: {FAKE_CHECK: "%s", FAKE_UPDATE: "%s", FAKE_CALLS: "%s"}\n' \
        "$host" "$check" "$update" "$RUN/calls/$host"
    done
  } >"$file"
}

# fresh_calls: forgets every host's calls, logs and fetched logs.
fresh_calls() {
  rm -rf "$RUN/calls" "$RUN/fetched" "$RUN/logs"
  mkdir -p "$RUN/calls"
}

# The stand-in's calls from HOST: "check", "update" or "--version" per call.
calls() { { cut -d' ' -f1 "$RUN/calls/$1" 2>/dev/null || true; } | tr '\n' ' '; }

case_exit_codes() {
  rm -rf "$RUN"
  mkdir -p "$RUN"
  ansible_env
  write_fake_program
  # HOST CHECK UPDATE CHANGED FAILED UPDATES: what the check and the update end
  # with (in turn, for the calls one after another), what the playbook must make
  # of it, and how many times the update ran. Three retries by default: a
  # refusal that lasts ends after four tries.
  local cases="
        check-current        0          -          0 0 0
        check-needs-no       4          -          0 0 0
        check-no-target      2          -          0 0 0
        check-usage          1          -          0 1 0
        check-refused        5          -          0 1 0
        check-unreachable    6          -          0 1 0
        check-log            73         -          0 1 0
        check-no-rights      77         -          0 1 0
        check-busy-then-ok   75,75,0    -          0 0 0
        check-busy           75         -          0 1 0
        check-unknown        9          -          0 1 0
        check-not-json       not-json   -          0 1 0
        flashed              3          0          1 0 1
        already-current      3          0-current  0 0 1
        update-needs-no      3          4          0 0 1
        update-busy-then-ok  3          75,0       1 0 2
        update-busy          3          75         0 1 4
        update-refused       3          5          0 1 1
        update-unreachable   3          6          0 1 1
        update-no-rights     3          77         0 1 1
        update-not-json      3          not-json   0 1 1
        failure-4            3          14         0 1 1
        failure-7            3          17         0 1 1"
  fake_inventory "$RUN/inventory.yml" <<<"$cases"
  # All hosts in one batch, and no failure stops the others.
  fresh_calls
  play "$RUN/inventory.yml" -e '{"kr52t7q_fw_serial": "100%", "kr52t7q_fw_max_fail_percentage": 100}'
  [ "$RC" = 2 ] || fail "the run ended with $RC, expected 2 (hosts failed)"
  local host check update changed failed updates
  while read -r host check update changed failed updates; do
    [ -n "$host" ] || continue
    expect_recap "$host" "$changed" "$failed"
    local ran=${check##*,}
    [ "$(calls "$host" | grep -o update | wc -l)" = "$updates" ] ||
      fail "$host: the update ran other than $updates times: $(calls "$host")"
    local fetched=0
    [ -z "$(find "$RUN/fetched/$host" -name 'update-*.log' 2>/dev/null)" ] || fetched=1
    [ "$fetched" = "$((updates > 0))" ] || fail "$host: update log fetched: $fetched, expected $((updates > 0))"
    if [ "$failed" = 1 ]; then
      local code=$check what=check
      [ "$ran" != 3 ] || { code=${update##*,} what=update; }
      if [ "$code" = not-json ]; then
        grep -qE "^fatal: \[$host\]: FAILED! => .*$what --json ended with exit code 3 \(.*\) without a valid JSON document on standard output \(it is not JSON\)" \
          "$RUN/ansible.txt" || fail "$host: the output does not say that the $what gave no document"
      else
        grep -qE "^fatal: \[$host\]: FAILED! => .*$what ended with exit code $code \(" "$RUN/ansible.txt" ||
          fail "$host: the output does not give exit code $code"
      fi
    fi
  done <<<"$cases"
  # The stand-in's documents are the program's (docs/kr52t7q-fw.schema.json).
  python3 - "$SOURCE/docs/kr52t7q-fw.schema.json" "$RUN"/calls/*.json <<'EOF' || fail "the stand-in's documents are not the program's"
import json, sys
import jsonschema
schema = json.load(open(sys.argv[1]))
for name in sys.argv[2:]:
    jsonschema.validate(json.load(open(name)), schema)
EOF
  [ "$(calls check-busy)" = "--version check check check check " ] ||
    fail "a lasting refusal was not tried four times: $(calls check-busy)"
  grep -qE '^fatal: \[check-busy\]: FAILED! => .*check ended with exit code 75 \(.*\), after 4 tries 0 s apart\.' \
    "$RUN/ansible.txt" || fail "the output does not say how often a refusal was tried"
  [ "$(calls check-busy-then-ok)" = "--version check check check " ] ||
    fail "a passing refusal was not tried again: $(calls check-busy-then-ok)"
  grep -A1 -F 'changed: [flashed] => {' "$RUN/ansible.txt" | grep -qxF '    "msg": "/dev/sr0: firmware D110 → E202"' ||
    fail "the output does not say what the update changed"
  expect_summary "updated (2): flashed, update-busy-then-ok
current firmware (3): check-current, check-busy-then-ok, already-current
another firmware family, no change (2): check-needs-no, update-needs-no
no target drive (1): check-no-target
failed (15): check-usage (exit code 1), check-refused (exit code 5), check-unreachable (exit code 6), check-log (exit code 73), check-no-rights (exit code 77), check-busy (exit code 75), check-unknown (exit code 9), check-not-json (exit code 3), update-busy (exit code 75), update-refused (exit code 5), update-unreachable (exit code 6), update-no-rights (exit code 77), update-not-json (exit code 3), failure-4 (exit code 14), failure-7 (exit code 17)"

  # A dry run of some of them: the ones whose check says 3 are "changed" and none
  # of them fails; nothing but --version and check runs anywhere.
  local dry="check-current check-needs-no check-no-target check-refused check-busy-then-ok check-not-json flashed update-busy failure-4"
  fresh_calls
  play "$RUN/inventory.yml" --check --limit "${dry// /,}" \
    -e '{"kr52t7q_fw_serial": "100%", "kr52t7q_fw_max_fail_percentage": 100}'
  [ "$RC" = 2 ] || fail "the dry run ended with $RC, expected 2 (hosts failed)"
  while read -r host check update changed failed updates; do
    [[ " $dry " == *" $host "* ]] || continue
    if [ "${check##*,}" = 3 ]; then
      expect_recap "$host" 1 0
    else
      expect_recap "$host" 0 "$failed"
    fi
    [[ "$(calls "$host")" =~ ^--version\ (check\ )+$ ]] || fail "$host: the dry run ran more than check: $(calls "$host")"
  done <<<"$cases"
  [ -z "$(find "$RUN/logs" "$RUN/fetched" -type f 2>/dev/null)" ] || fail "the dry run left logs"
  expect_summary "needs the update (a dry run: a real run flashes these) (3): flashed, update-busy, failure-4
current firmware (2): check-current, check-busy-then-ok
another firmware family, no change (1): check-needs-no
no target drive (1): check-no-target
failed (2): check-refused (exit code 5), check-not-json (exit code 3)"

  # A computer without the drive first, as the first batch of one: skipped, and
  # the rollout goes on to flash the others. With kr52t7q_fw_no_drive_fails it
  # fails, and the rollout stops there.
  local rollout="
        no-drive   2  -
        needs-a    3  0
        needs-b    3  0"
  fake_inventory "$RUN/rollout.yml" <<<"$rollout"
  fresh_calls
  play "$RUN/rollout.yml"
  [ "$RC" = 0 ] || fail "the rollout with a computer without the drive first ended with $RC"
  expect_recap no-drive 0 0
  expect_recap needs-a 1 0
  expect_recap needs-b 1 0
  expect_summary "updated (2): needs-a, needs-b
no target drive (1): no-drive"
  fresh_calls
  play "$RUN/rollout.yml" -e '{"kr52t7q_fw_no_drive_fails": true}'
  [ "$RC" = 2 ] || fail "kr52t7q_fw_no_drive_fails: the rollout ended with $RC, expected 2"
  expect_recap no-drive 0 1
  [ -z "$(recap_line needs-a)" ] || fail "the rollout went on after the failed computer without the drive"
  grep -qE '^fatal: \[no-drive\]: FAILED! => .*check ended with exit code 2 \(' "$RUN/ansible.txt" ||
    fail "the output does not give exit code 2"
}

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
"$fn" "$@"
log PASS
