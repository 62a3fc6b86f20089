#!/usr/bin/env bash
# Checks that the release in DIST is reproducible: builds the same source twice
# more, from fresh copies in folders of different path lengths under
# build/repro/, each with a minimal environment (env -i, PATH=/usr/bin:/bin) and
# another umask, and fails unless both give exactly the programs in DIST (a signed
# release less its signatures). The MSI packages, made of the programs as shipped,
# are made again in each copy from DIST's programs and compared with DIST's (a
# signed one stream by stream less its signature). It signs nothing: the OpenPGP
# signatures in DIST (SHA256SUMS.asc, apt/) are verified instead.
#
#   bash scripts/release/check_reproducible.sh DIST SOURCE_REV [firmware.bin]
#
# scripts/release.sh --check-reproducible runs it after its own refusals, with
# the source it would release (the commit, or with --allow-dirty a commit object
# of the tracked files as they are) and the firmware file it was given.
set -euo pipefail
cd "$(dirname "$0")/../.."
repo="$(pwd -P)"
# shellcheck source=scripts/release/release_common.sh
source scripts/release/release_common.sh
umask 022

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
  fail "usage: check_reproducible.sh DIST SOURCE_REV [firmware.bin]"
fi
dist="$(realpath -m -- "$1")" source_rev="$2" image="${3:+$(realpath -- "$3")}"
commit="$(git rev-parse HEAD)"
tree="$(git rev-parse "$source_rev^{tree}")"
image_sha="" trial=1
if [ -n "$image" ]; then
  image_sha="$(sha256sum "$image" | cut -d' ' -f1)"
  trial=0
fi
mapfile -t built_programs < <(release_programs "$trial")
trial_note=""
[ "$trial" = 0 ] || trial_note=" (trial)"
msi_options=()
[ "$trial" = 0 ] || msi_options=(--test-image)

built_tree="$(sed -n 's/^tree: //p' "$dist/BUILDINFO")"
built_image="$(sed -n 's/^firmware sha256: //p' "$dist/BUILDINFO")"
if [ "$built_tree" != "$tree" ]; then
  fail "$dist was built from another source (tree ${built_tree:-unknown}) than this checkout's ($tree): run bash scripts/release.sh first"
fi
if [ "$built_image" != "${image_sha:-generated test image}" ]; then
  fail "$dist embeds another firmware file (${built_image:-unknown}) than the one given (${image_sha:-none})"
fi

root="$repo/build/repro"
# Different path lengths, so that a build path left in the bytes shows up.
copies=("$root/a" "$root/second-copy-at-a-longer-path/b")
rm -rf "$root"
started=$SECONDS
# build_copy DIR: the release's programs built in DIR/src with a minimal
# environment, and its MSI packages made again there; its output in DIR/*.log.
build_copy() {
  local copy="$1"
  mkdir -p "$copy/home"
  # Only what the build needs: the system's tools, a home, and a umask other than
  # the release's own.
  env -i PATH=/usr/bin:/bin HOME="$copy/home" \
    bash -c 'umask 077 && exec bash "$@"' build "$copy/src/scripts/release/release_build.sh" \
    "$copy/build" "$copy/out" ${image:+"$copy/firmware.bin"} >"$copy/release.log" 2>&1 || return 1
  # The MSI packages are made of the programs as shipped (a signed release's signed
  # programs), so they are made again from DIST's.
  env -i PATH=/usr/bin:/bin HOME="$copy/home" \
    bash -c 'umask 077 && exec bash "$@"' build "$copy/src/scripts/package/package-msi.sh" \
    --dist "$dist" --out "$copy/out" "${msi_options[@]}" >"$copy/msi.log" 2>&1 || return 2
}
# The two builds share nothing but the machine: side by side, each keeps a core
# busy through the other's serial stretches (configuring, linking, packaging).
pids=()
for copy in "${copies[@]}"; do
  fresh_source "$copy" "$source_rev" "$image" "$image_sha"
  note "building $commit$trial_note in $copy/src with a minimal environment..."
  build_copy "$copy" &
  pids+=($!)
done
statuses=()
for pid in "${pids[@]}"; do
  status=0
  wait "$pid" || status=$?
  statuses+=("$status")
done
for i in "${!copies[@]}"; do
  copy="${copies[$i]}"
  case "${statuses[$i]}" in
    0) ;;
    2)
      cat "$copy/msi.log" >&2
      fail "the MSI packages could not be made in $copy/src"
      ;;
    *)
      tail -n 40 "$copy/release.log" >&2
      fail "the build in $copy/src failed; its whole output is in $copy/release.log"
      ;;
  esac
done

differ=()
for built in "${built_programs[@]}"; do
  shipped="$dist/$(shipped_name "$built" "$trial")"
  # Only the Windows programs can carry an Authenticode signature to take off.
  signed=1
  if [[ "$shipped" == *.exe ]]; then
    winbin pe_resources is-signed "$shipped" || signed=$?
  fi
  case "$signed" in
    0)
      rm -f "$root/shipped-$built"
      osslsigncode remove-signature -in "$shipped" -out "$root/shipped-$built" >/dev/null ||
        fail "cannot remove the signature of $shipped"
      shipped="$root/shipped-$built"
      ;;
    1) ;;
    *) fail "cannot read $shipped as a Windows program" ;;
  esac
  first="${copies[0]}/out/$built"
  second="${copies[1]}/out/$built"
  sha256sum "$shipped" "$first" "$second"
  for other in "$first" "$second"; do
    if ! cmp -s "$shipped" "$other"; then
      differ+=("$shipped|$other")
    fi
  done
done
# A signed package is compared stream by stream less its signature
# (scripts/winbin/msi_file.py same), which names the streams that differ.
for msi in $(bash scripts/package/package-msi.sh --name --arch x64 "${msi_options[@]}") \
  $(bash scripts/package/package-msi.sh --name --arch x86 "${msi_options[@]}"); do
  shipped="$dist/$msi"
  sha256sum "$shipped" "${copies[0]}/out/$msi" "${copies[1]}/out/$msi"
  for other in "${copies[0]}/out/$msi" "${copies[1]}/out/$msi"; do
    winbin msi_file same "$shipped" "$other" || differ+=("$shipped|$other")
  done
done
if [ ${#differ[@]} != 0 ]; then
  for pair in "${differ[@]}"; do
    a="${pair%%|*}"
    b="${pair#*|}"
    echo "release: NOT REPRODUCIBLE: $b differs from $a" \
      "($(cmp -l "$a" "$b" 2>/dev/null | wc -l) bytes differ;" \
      "sizes $(stat -c %s "$a") and $(stat -c %s "$b"))" >&2
    cmp "$a" "$b" >&2 || true
    diff <(objdump -p "$a" 2>/dev/null | grep -i 'time/date\|checksum') \
      <(objdump -p "$b" 2>/dev/null | grep -i 'time/date\|checksum') >&2 || true
  done
  note "both builds are kept in $root for a closer look"
  exit 1
fi
rm -rf "$root"
# Signatures differ from one signing to the next: they are verified, not compared.
(cd "$dist" && sha256sum --quiet -c SHA256SUMS) || fail "$dist/SHA256SUMS does not match the files in $dist"
[ ! -e "$dist/SHA256SUMS.asc" ] || bash scripts/release/sign-checksums.sh --verify "$dist"
[ ! -e "$dist/apt" ] || bash scripts/release/apt-repository.sh --verify "$dist"
echo "release: reproducible: two fresh builds of $commit$trial_note with a minimal" \
  "environment give exactly the programs in $dist, and the MSI packages made again from its" \
  "programs are the same (a signed one the same streams less its signature) ($((SECONDS - started)) s)"
