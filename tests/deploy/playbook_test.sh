#!/usr/bin/env bash
# The Ansible playbook deploy/ansible/kr52t7q-fw.yml, run for real by Debian's
# ansible-core against this computer (connection: local), one case per run:
#
#   playbook_test.sh drive        a package of the flashing test program installed
#                                 by the playbook, the stand-in drive preloaded
#   playbook_test.sh exit-codes   every exit code of check and update, from a
#                                 program that ends with the code it is told
#   playbook_test.sh repository   the role's repository mode: the package from a
#                                 signed apt repository (scripts/apt-repository.sh)
#                                 that is the computer's one apt source
#
# drive: the playbook installs a test package of kr52t7q-fw (made by
# scripts/package-deb.sh from CLI_FLASH_EXE, the program built with the tests'
# image; its version says test-image), in overlays of /usr, /var and /etc that
# end with the case: nothing is installed on this computer. The stand-in drive
# (tests/e2e/sgdrive) is preloaded into the program through the playbook's
# kr52t7q_fw_environment and keeps its firmware from one program to the next.
# Three runs: the first flashes the drive (changed=1, the image arrived, the log
# was fetched); the second changes nothing (changed=0, the drive is only asked
# what it runs); the third has a drive that goes away mid-download: that host
# fails with its log fetched and its exit code in the output, and the rollout
# stops before the next batch (the default serial and max_fail_percentage).
#
# repository: the same test package in a flat apt repository made by
# scripts/apt-repository.sh and signed with a throwaway OpenPGP key, the computer's
# apt sources (in the overlay of /etc) holding that repository alone with its
# keyring as signed-by; the playbook with kr52t7q_fw_install: repository installs
# the package from it and flashes the stand-in drive (changed=1).
#
# Environment (set by CTest): E2E_BUILD_DIR, CLI_FLASH_EXE, FLASH_IMAGE, SGDRIVE_SO.
set -euo pipefail

CASE=${1:?usage: playbook_test.sh drive|exit-codes}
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
  cat >"$ANSIBLE_CONFIG" <<EOF
[defaults]
nocolor = true
retry_files_enabled = false
local_tmp = $RUN/home/tmp
interpreter_python = /usr/bin/python3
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

# --- drive

# An inventory host with a stand-in drive of its own: HOST FAULT.
drive_host() {
  local host=$1 fault=$2 drive=$RUN/drive-$1
  mkdir -p "$drive/out"
  : >"$drive/target.dev"
  cat <<EOF
    $host:
      kr52t7q_fw_device: $drive/target.dev
      kr52t7q_fw_environment:
        LD_PRELOAD: $SGDRIVE_SO
        SGDRIVE_TARGET: $drive/target.dev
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
    printf '    kr52t7q_fw_deb: %s\n' "$DEB"
    printf '    kr52t7q_fw_fetch_dir: %s\n' "$RUN/fetched"
    printf '  hosts:\n'
    local host_entry
    for host_entry in "$@"; do drive_host "${host_entry%%=*}" "${host_entry#*=}"; done
  } >"$file"
}

# The drive's commands, one opcode per line (12 INQUIRY, 3C READ BUFFER, 3B WRITE
# BUFFER, 1B START STOP UNIT, 00 TEST UNIT READY).
opcodes() { sed -n 's/^target cdb=\(..\).*/\1/p' "$1" | uniq; }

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
}

case_drive() {
  enter_overlays
  local name
  name=$(bash "$SOURCE/scripts/package-deb.sh" --program "$CLI_FLASH_EXE" --out "$RUN/package" --test-image)
  [[ "$name" == *~test-image-* ]] || fail "the test package $name does not say test-image"
  DEB=$RUN/package/$name
  ansible_env

  # 1. The drive needs the update: installed, checked, flashed, log fetched.
  drive_inventory "$RUN/first.yml" first=
  play "$RUN/first.yml"
  [ "$RC" = 0 ] || fail "the first run ended with $RC"
  expect_recap first 1 0
  log "first run, one host: $SECONDS_TAKEN s; $(recap_line first)"
  [ "$(dpkg-query -W -f 'kr52t7q-fw_${Version}_${Architecture}.deb' kr52t7q-fw)" = "$name" ] ||
    fail "the playbook did not install $name"
  cmp "$FLASH_IMAGE" "$RUN/drive-first/out/image.bin" || fail "the drive did not receive the program's image"
  local fetched
  fetched=$(find "$RUN/fetched/first" -name 'update-*.log')
  [ "$(echo "$fetched" | wc -w)" = 1 ] || fail "not one fetched log: $fetched"
  head -n1 "$fetched" | grep -qE 'Z kr52t7q-fw 2\.01 \(Linux x86_64\): update --yes --log /var/log/kr52t7q-fw/update-[0-9]{8}T[0-9]{6}Z\.log -- ' ||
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
  name=$(bash "$SOURCE/scripts/package-deb.sh" --program "$CLI_FLASH_EXE" --out "$RUN/dist" --test-image)
  UPDATER_OPENPGP_KEY=$RUN/key.asc UPDATER_OPENPGP_PASSPHRASE_FILE=$RUN/passphrase \
    bash "$SOURCE/scripts/apt-repository.sh" "$RUN/dist" >&2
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

# A stand-in for the program: "check" and "update" end with the codes the host's
# environment gives; update writes its log. The role reads nothing but the codes.
write_fake_program() {
  cat >"$RUN/fake-kr52t7q-fw" <<'EOF'
#!/bin/sh
case "$1" in
--version) echo "kr52t7q-fw 2.01 (Linux x86_64)"; exit 0 ;;
check) exit "$FAKE_CHECK" ;;
update)
    [ "$2 $3" = "--yes --log" ] || exit 99
    echo "update $FAKE_UPDATE" >>"$4"
    case "$FAKE_UPDATE" in
    0) echo "(its success message)" ;;
    0-current) echo "(its up-to-date message)"; exit 0 ;;
    *) echo "Error: code $FAKE_UPDATE" >&2 ;;
    esac
    exit "$FAKE_UPDATE" ;;
esac
exit 99
EOF
  chmod +x "$RUN/fake-kr52t7q-fw"
}

case_exit_codes() {
  rm -rf "$RUN"
  mkdir -p "$RUN"
  ansible_env
  write_fake_program
  # HOST CHECK UPDATE CHANGED FAILED UPDATED: what the check and the update end
  # with, and what the playbook must make of it (UPDATED: the update ran).
  local cases="
        check-current      0  -          0 0 no
        check-needs-no     4  -          0 0 no
        check-usage        1  -          0 1 no
        check-no-target    2  -          0 1 no
        check-refused      5  -          0 1 no
        check-unreachable  6  -          0 1 no
        check-log          73 -          0 1 no
        check-try-later    75 -          0 1 no
        check-no-right     77 -          0 1 no
        check-unknown      9  -          0 1 no
        flashed            3  0          1 0 yes
        already-current    3  0-current  1 0 yes
        update-needs-no    3  4          0 0 yes
        update-refused     3  5          0 1 yes
        update-unreachable 3  6          0 1 yes
        update-try-later   3  75         0 1 yes
        update-no-right    3  77         0 1 yes
        failure-4          3  14         0 1 yes
        failure-7          3  17         0 1 yes"
  {
    printf 'kr52t7q_fw:\n  vars:\n'
    printf '    ansible_connection: local\n    ansible_become: false\n'
    printf '    kr52t7q_fw_install: none\n    kr52t7q_fw_program: %s\n' "$RUN/fake-kr52t7q-fw"
    printf '    kr52t7q_fw_log_dir: %s\n    kr52t7q_fw_fetch_dir: %s\n' "$RUN/logs/{{ inventory_hostname }}" "$RUN/fetched"
    printf '  hosts:\n'
    local host check update changed failed updated
    while read -r host check update changed failed updated; do
      [ -n "$host" ] || continue
      printf '    %s:\n      kr52t7q_fw_environment: {FAKE_CHECK: "%s", FAKE_UPDATE: "%s"}\n' \
        "$host" "$check" "$update"
    done <<<"$cases"
  } >"$RUN/inventory.yml"
  # All hosts in one batch, and no failure stops the others.
  play "$RUN/inventory.yml" -e '{"kr52t7q_fw_serial": "100%", "kr52t7q_fw_max_fail_percentage": 100}'
  [ "$RC" = 2 ] || fail "the run ended with $RC, expected 2 (hosts failed)"
  while read -r host check update changed failed updated; do
    [ -n "$host" ] || continue
    expect_recap "$host" "$changed" "$failed"
    local fetched=no
    [ -z "$(find "$RUN/fetched/$host" -name 'update-*.log' 2>/dev/null)" ] || fetched=yes
    [ "$fetched" = "$updated" ] || fail "$host: update log fetched: $fetched, expected $updated"
    if [ "$failed" = 1 ]; then
      local code=$check
      [ "$check" != 3 ] || code=$update
      grep -qE "^fatal: \[$host\]: FAILED! => .*ended with exit code $code \(" "$RUN/ansible.txt" ||
        fail "$host: the output does not give exit code $code"
    fi
  done <<<"$cases"
}

fn="case_${CASE//-/_}"
declare -F "$fn" >/dev/null || { echo "unknown case $CASE" >&2; exit 2; }
"$fn" "$@"
log PASS
