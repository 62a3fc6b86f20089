#!/usr/bin/env bash
# The Debian package's polkit action as polkit itself reads it, and the program as
# the real pkexec starts it: the package (made here by scripts/package/package-deb.sh
# from CLI_EXE) is installed in overlays of /usr, /var and /etc, and a system bus
# (dbus-daemon --system) and polkitd of the test's own run in a /run of its own.
#
# - pkaction lists com.vorn.kr52t7q-fw.update with its description, message,
#   defaults (no, no, auth_admin_keep) and /usr/bin/kr52t7q-fw as its program;
# - root's pkexec kr52t7q-fw runs the program with pkexec's cleared environment
#   in root's home folder: --version, list --json (one document: no drive here),
#   and update with a relative --log, which lands in root's home (a tmpfs of the
#   test's own), not in the folder pkexec was started from;
# - a user without a session (nobody), whom the action answers "no", is refused
#   by polkit without being asked for a password ("Not authorized", 127) and the
#   program does not run; pkexec of another program, whose action asks an
#   administrator, tries to ask instead, so the refusal is the action's.
#
# No polkit agent or logind session runs here: the password dialog of the active
# session is not tried. Needs root (the overlays, the bus); exits 77 without it.
# Environment (set by CTest): E2E_BUILD_DIR, CLI_EXE.
set -euo pipefail
: "${E2E_BUILD_DIR:?}" "${CLI_EXE:?}"
SOURCE=$(cd "$(dirname "$0")/../.." && pwd)
RUN=$E2E_BUILD_DIR/e2e/deploy/pkexec
ACTION=com.vorn.kr52t7q-fw.update

fail() {
  echo "[pkexec] FAIL: $*" >&2
  exit 1
}

if [ -z "${KR52T7Q_FW_PKEXEC_RUN:-}" ]; then
  if [ "$(id -u)" != 0 ]; then
    echo "[pkexec] SKIP: the package is installed in overlays of /usr, /var and /etc, and a system bus started, which needs root" >&2
    exit 77
  fi
  for tool in pkexec pkaction dbus-daemon /usr/lib/polkit-1/polkitd setpriv; do
    command -v "$tool" >/dev/null || fail "no $tool here (scripts/setup.sh installs pkexec and polkitd)"
  done
  rm -rf "$RUN"
  mkdir -p "$RUN/package"
  strip --strip-all -o "$RUN/kr52t7q-fw" "$CLI_EXE"
  deb=$(bash "$SOURCE/scripts/package/package-deb.sh" --program "$RUN/kr52t7q-fw" --out "$RUN/package" 2>/dev/null)
  exec unshare --mount --propagation private env KR52T7Q_FW_PKEXEC_RUN=1 bash "$0" "$RUN/package/$deb"
fi

# From here on, in a mount namespace of its own.
deb=$1
# shellcheck source=tests/deploy/overlays.sh disable=SC1091
. "$SOURCE/tests/deploy/overlays.sh"
mount_overlays "$RUN/layers" kr52t7q-fw-pkexec || fail "cannot install the package in overlays"
mount -t tmpfs -o mode=755 kr52t7q-fw-pkexec-run /run
mount -t tmpfs -o mode=700 kr52t7q-fw-pkexec-root /root
mkdir -p /run/dbus
dpkg -i "$deb" >"$RUN/dpkg.log" 2>&1 || {
  cat "$RUN/dpkg.log" >&2
  fail "dpkg -i $deb failed"
}

bus=$(dbus-daemon --system --fork --print-pid) || fail "the system bus did not start"
/usr/lib/polkit-1/polkitd --no-debug >"$RUN/polkitd.log" 2>&1 &
polkitd=$!
trap 'kill "$polkitd" "$bus" 2>/dev/null || true' EXIT
# polkitd answers once it owns its name on the bus.
for _ in $(seq 50); do
  pkaction --action-id "$ACTION" --verbose >"$RUN/pkaction.txt" 2>&1 && break
  sleep 0.1
done

# polkit reads the installed action as the package means it.
for line in \
  "  description:       Update the firmware of the VORN KR-52T7Q-X optical drive" \
  "  message:           Authentication is required to replace the firmware of the optical drive (VORN KR-52T7Q-X). Keep the computer on and the drive connected until the update has finished." \
  "  implicit any:      no" \
  "  implicit inactive: no" \
  "  implicit active:   auth_admin_keep" \
  "  annotation:        org.freedesktop.policykit.exec.path -> /usr/bin/kr52t7q-fw"; do
  grep -qxF -- "$line" "$RUN/pkaction.txt" || {
    cat "$RUN/pkaction.txt" "$RUN/polkitd.log" >&2
    fail "pkaction does not show: $line"
  }
done
echo "[pkexec] pkaction reads $ACTION: no, no, auth_admin_keep, for /usr/bin/kr52t7q-fw"

# root: pkexec starts the installed program in root's home with a cleared environment.
mkdir -p "$RUN/started-here"
cd "$RUN/started-here"
said=$(pkexec kr52t7q-fw --version)
[ "$said" = "kr52t7q-fw 2.01 (Linux x86_64), with the test image: it flashes no drive" ] ||
  fail "pkexec kr52t7q-fw --version said: $said"
set +e
pkexec kr52t7q-fw list --json </dev/null >"$RUN/list.json" 2>"$RUN/list.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "pkexec kr52t7q-fw list --json ended $rc; with no drive here, 2"
python3 -c 'import json, sys
d = json.load(open(sys.argv[1]))
assert d["command"] == "list" and d["exit_code"] == 2 and d["drives"] == [], d' "$RUN/list.json" ||
  fail "pkexec kr52t7q-fw list --json wrote: $(cat "$RUN/list.json")"
set +e
pkexec kr52t7q-fw update --yes --log relative.log </dev/null >"$RUN/update.out" 2>"$RUN/update.err"
rc=$?
set -e
[ "$rc" = 2 ] || fail "pkexec kr52t7q-fw update ended $rc; with no drive here, 2: $(cat "$RUN/update.err")"
[ ! -e "$RUN/started-here/relative.log" ] || fail "the relative log is in the folder pkexec was started from"
[ -s /root/relative.log ] || fail "the relative log is not in root's home, pkexec's working folder"
[ "$(tail -n1 /root/relative.log | cut -d' ' -f2-)" = "exit code 2" ] ||
  fail "the log does not end with the exit code: $(tail -n1 /root/relative.log)"
cd /
echo "[pkexec] root: --version, list --json (2, no drive) and update --log relative.log (in root's home) under pkexec"

# Someone without a session is refused by the action itself, never asked.
set +e
setpriv --reuid=nobody --regid=nogroup --clear-groups pkexec /usr/bin/kr52t7q-fw --version \
  </dev/null >"$RUN/nobody.out" 2>"$RUN/nobody.err"
rc=$?
set -e
if [ "$rc" != 127 ] || ! grep -q 'Not authorized' "$RUN/nobody.err"; then
  fail "nobody's pkexec kr52t7q-fw ended $rc: $(cat "$RUN/nobody.out" "$RUN/nobody.err")"
fi
[ ! -s "$RUN/nobody.out" ] || fail "the program ran for nobody: $(cat "$RUN/nobody.out")"
# Another program's action (pkexec's own, auth_admin) tries to ask for a password.
set +e
setpriv --reuid=nobody --regid=nogroup --clear-groups pkexec /bin/true </dev/null >/dev/null 2>"$RUN/other.err"
set -e
! grep -q 'Not authorized' "$RUN/other.err" ||
  fail "pkexec refuses every program for nobody here, so the refusal above says nothing of the action"
echo "[pkexec] nobody (no session): refused by the action, not asked: $(head -n1 "$RUN/nobody.err")"
echo "[pkexec] PASS"
