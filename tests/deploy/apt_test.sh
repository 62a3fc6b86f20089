#!/usr/bin/env bash
# A release's apt repository (scripts/release/apt-repository.sh), as a computer uses it:
#
#   bash tests/deploy/apt_test.sh DIST/apt
#
# With an apt configuration of its own (state, cache and sources folders made
# here, no trusted key but the repository's keyring, given by signed-by) and a
# source "deb [signed-by=...] file:.../apt ./": apt-get update accepts the
# repository, apt-get install kr52t7q-fw installs the repository's package (its
# program runs and is the package's, byte for byte), apt as an arm64 computer
# fetches the repository's arm64 package, and a copy of the
# repository with one byte changed in Packages, or in InRelease's signed text,
# is refused by apt-get update; its Release carries a Valid-Until, and a copy
# whose Valid-Until has passed (signed again with a key made here) is refused as
# expired. Everything dpkg and apt write goes to overlays of
# /usr, /var and /etc that end with the test: nothing is installed on this
# computer. Needs root (the overlays); exits 77 without it.
set -euo pipefail
# apt reads the lists and the packages as its own user, _apt.
umask 022

fail() {
  echo "apt test: FAIL: $*" >&2
  exit 1
}

[ $# = 1 ] || fail "usage: apt_test.sh DIST/apt"
repo_given=$(realpath "$1")
[ -f "$repo_given/InRelease" ] || fail "$repo_given holds no InRelease: not a signed repository"
if [ "$(id -u)" != 0 ]; then
  echo "apt test: SKIP: the package is installed in overlays of /usr, /var and /etc, which needs root" >&2
  exit 77
fi

# The test runs in a mount namespace of its own; its folder is removed here, once
# the namespace (and the tmpfs in the folder) is gone.
if [ -z "${KR52T7Q_FW_APT_RUN:-}" ]; then
  run=$(mktemp -d)
  chmod 755 "$run" # apt reads file: sources as its own user, _apt
  status=0
  unshare --mount --propagation private env KR52T7Q_FW_APT_RUN="$run" bash "$0" "$@" || status=$?
  rm -rf "$run"
  exit "$status"
fi
run=$KR52T7Q_FW_APT_RUN
# shellcheck source=tests/deploy/overlays.sh disable=SC1091
. "$(dirname "$0")/overlays.sh"
mount_overlays "$run/layers" kr52t7q-fw-apt || fail "cannot install the package in overlays"

# apt_config NAME REPO: a fresh configuration of its own in $run/NAME whose one
# source is REPO; prints the options that select it. The Release's dates are
# checked, Valid-Until among them, as apt does by default (a machine set up from
# a snapshot archive may turn both checks off).
apt_config() {
  local config="$run/$1" repo="$2"
  mkdir -p "$config/state/lists/partial" "$config/cache/archives/partial" "$config/sources.list.d" \
    "$config/trusted.gpg.d"
  : >"$config/sources.list"
  echo "deb [signed-by=$repo/VORN-archive-keyring.gpg] file:$repo ./" >"$config/sources.list.d/vorn.list"
  printf '%s\n' -o "Dir::State=$config/state" -o "Dir::Cache=$config/cache" \
    -o "Dir::Etc::SourceList=$config/sources.list" -o "Dir::Etc::SourceParts=$config/sources.list.d" \
    -o "Dir::Etc::Trusted=$config/trusted.gpg" -o "Dir::Etc::TrustedParts=$config/trusted.gpg.d" \
    -o Acquire::Check-Date=true -o Acquire::Check-Valid-Until=true
}

cp -a "$repo_given" "$run/repo"
chmod -R a+rX "$run/repo"
grep -q '^Valid-Until: ' "$run/repo/Release" || fail "$repo_given/Release has no Valid-Until"
mapfile -t options < <(apt_config good "$run/repo")
if ! apt-get "${options[@]}" update >"$run/update.log" 2>&1 || grep -qE '^(W|E|Err):' "$run/update.log"; then
  cat "$run/update.log" >&2
  fail "apt-get update did not accept $repo_given"
fi
echo "apt test: apt-get update accepts the repository:"
sed 's/^/  /' "$run/update.log"

DEBIAN_FRONTEND=noninteractive apt-get "${options[@]}" install -y --no-install-recommends kr52t7q-fw \
  >"$run/install.log" 2>&1 || {
  cat "$run/install.log" >&2
  fail "apt-get install kr52t7q-fw failed"
}
deb=$(cd "$run/repo" && ls kr52t7q-fw_*_amd64.deb)
installed=$(dpkg-query -W -f 'kr52t7q-fw_${Version}_${Architecture}.deb' kr52t7q-fw)
[ "$installed" = "$deb" ] || fail "apt-get installed $installed, the repository holds $deb"
dpkg-deb --fsys-tarfile "$run/repo/$deb" | tar -xO ./usr/bin/kr52t7q-fw | cmp - /usr/bin/kr52t7q-fw ||
  fail "/usr/bin/kr52t7q-fw is not the repository's program"
echo "apt test: apt-get install kr52t7q-fw installed $installed: $(/usr/bin/kr52t7q-fw --version)"

# As an arm64 computer sees the same repository: apt picks the arm64 package from
# the one Packages file, and it is the repository's, byte for byte.
arm_deb=$(cd "$run/repo" && ls kr52t7q-fw_*_arm64.deb)
mapfile -t options < <(apt_config arm64 "$run/repo")
options+=(-o APT::Architecture=arm64 -o APT::Architectures::=arm64)
if ! apt-get "${options[@]}" update >"$run/arm64-update.log" 2>&1 || grep -qE '^(W|E|Err):' "$run/arm64-update.log"; then
  cat "$run/arm64-update.log" >&2
  fail "apt-get update as an arm64 computer did not accept $repo_given"
fi
mkdir "$run/arm64-download"
(cd "$run/arm64-download" && apt-get "${options[@]}" download kr52t7q-fw >"$run/arm64-download.log" 2>&1) || {
  cat "$run/arm64-download.log" >&2
  fail "apt-get download kr52t7q-fw as an arm64 computer failed"
}
[ "$(ls "$run/arm64-download")" = "$arm_deb" ] ||
  fail "as an arm64 computer apt fetched $(ls "$run/arm64-download"), the repository holds $arm_deb"
cmp "$run/arm64-download/$arm_deb" "$run/repo/$arm_deb" || fail "apt fetched another $arm_deb than the repository's"
echo "apt test: as an arm64 computer, apt-get download kr52t7q-fw fetched $arm_deb"

# One byte changed: apt-get update refuses the repository.
cases="Packages|Description: firmware|Hash Sum mismatch
InRelease|Label: kr52t7q-fw|(BADSIG|not signed|signatures were invalid)"
while IFS='|' read -r file text expected; do
  name=tampered-$file
  cp -a "$run/repo" "$run/$name"
  offset=$(grep -b -o -m1 -F -- "$text" "$run/$name/$file" | cut -d: -f1)
  [ -n "$offset" ] || fail "no '$text' in $file to change"
  # The text's last letter, upper case for lower case: the same length, one byte.
  offset=$((offset + ${#text} - 1))
  printf '%s' "${text: -1}" | tr '[:lower:]' '[:upper:]' | dd of="$run/$name/$file" bs=1 seek="$offset" conv=notrunc status=none
  [ "$(cmp -l "$run/repo/$file" "$run/$name/$file" | wc -l)" = 1 ] || fail "not one byte of $file changed"
  mapfile -t options < <(apt_config "$name" "$run/$name")
  if apt-get "${options[@]}" update >"$run/$name.log" 2>&1 && ! grep -qE '^(W|E|Err):' "$run/$name.log"; then
    cat "$run/$name.log" >&2
    fail "apt-get update accepted the repository with one byte of $file changed"
  fi
  grep -qE "$expected" "$run/$name.log" || {
    cat "$run/$name.log" >&2
    fail "apt-get update refused the changed $file, but not for its checksum or signature"
  }
  kept=$(find "$run/$name/state/lists" -maxdepth 1 -type f ! -name lock)
  [ -z "$kept" ] || fail "apt kept lists of the repository with $file changed: $kept"
  echo "apt test: one byte changed in $file: apt-get update refuses it:"
  grep -E '^(W|E|Err):' "$run/$name.log" | sed 's/^/  /'
done <<<"$cases"

# The same repository 91 days on: its Release made 91 days ago and valid until
# yesterday, signed again (by a key made here, given as the keyring, since the
# release key's secret is not here). apt-get update refuses it as expired.
name=expired
cp -a "$run/repo" "$run/$name"
home="$run/gnupg"
mkdir -m 700 "$home"
sed -i -e "s/^Date: .*/Date: $(date -u -R -d '91 days ago')/" \
  -e "s/^Valid-Until: .*/Valid-Until: $(date -u -R -d '1 day ago')/" "$run/$name/Release"
rm -f "$run/$name/InRelease" "$run/$name/Release.gpg"
if ! gpg --homedir "$home" --batch --quiet --passphrase '' --quick-gen-key 'apt test <apt-test@vorn.invalid>' ed25519 sign 1d 2>/dev/null ||
  ! gpg --homedir "$home" --batch --quiet --clearsign -o "$run/$name/InRelease" "$run/$name/Release" ||
  ! gpg --homedir "$home" --batch --quiet --detach-sign -o "$run/$name/Release.gpg" "$run/$name/Release" ||
  ! gpg --homedir "$home" --batch --export >"$run/$name/VORN-archive-keyring.gpg"; then
  gpgconf --homedir "$home" --kill gpg-agent
  fail "cannot sign the expired copy"
fi
gpgconf --homedir "$home" --kill gpg-agent
chmod -R a+rX "$run/$name"
mapfile -t options < <(apt_config "$name" "$run/$name")
if apt-get "${options[@]}" update >"$run/$name.log" 2>&1 && ! grep -qE '^(W|E|Err):' "$run/$name.log"; then
  cat "$run/$name.log" >&2
  fail "apt-get update accepted the repository after its Valid-Until"
fi
grep -q 'is expired' "$run/$name.log" || {
  cat "$run/$name.log" >&2
  fail "apt-get update refused the repository after its Valid-Until, but not as expired"
}
echo "apt test: Valid-Until passed: apt-get update refuses it:"
grep -E '^(W|E|Err):' "$run/$name.log" | sed 's/^/  /'
echo "apt test: PASS"
