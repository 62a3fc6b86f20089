#!/usr/bin/env bash
# Builds the Windows Installer package of the dialog program and the command-line
# program of one architecture with wixl (msitools), from deploy/msi/kr52t7q-fw.wxs:
# per-machine, into %ProgramFiles%\VORN\KR-52T7Q-X Firmware Update\ (updater.exe,
# kr52t7q-fw.exe), a Start menu shortcut for the dialog and an entry in Installed
# apps. Then reads the package back (msiinfo, msiextract) and checks that it
# holds exactly the two program files given and says what it should.
#
#   bash scripts/package/package-msi.sh --arch x64|x86 --dialog FILE --cli FILE --out DIR [--test-image] [--version V]
#   bash scripts/package/package-msi.sh --name --arch x64|x86 [--test-image]
#   bash scripts/package/package-msi.sh --check MSI --arch x64|x86 --dialog FILE --cli FILE [--test-image]
#   bash scripts/package/package-msi.sh --dist DIR [--out OUT] [--test-image] [--check]
#
# Prints the package's file name (in DIR) on standard output; --name prints it
# without building anything; --check reads back a package built before (signed
# since, for instance). --dist does the same for both architectures with the
# programs of a release folder (updater-x64.exe, kr52t7q-fw-x64.exe, ...; a trial
# release's *-test-image.exe), into that folder or OUT, one name a line.
#
# The version is the project's (2.01, CMakeLists.txt). Programs that carry one of the project's
# test images are never packaged as a release: with --test-image, or when the
# dialog program's firmware image carries the test images' marker, the file is
# kr52t7q-fw-2.01-x64-test-image.msi, the product name ends in "(TEST BUILD)" and
# the version is 2.00.9999, below the release's, so the release replaces it and it
# never replaces the release (as the Debian package's 2.01~test-image-1 does).
# --version gives another version (the tests build an older package with it to
# upgrade from).
#
# The same program files give the same package bytes: the product code follows
# from the version, architecture and kind of build, the files carry the release's
# fixed moment (scripts/release/release_common.sh), and wixl's build times and random
# package code are replaced (scripts/winbin/msi_file.py fix-summary).
set -euo pipefail
self="$(realpath -- "$0")"
# Nothing in the package carries the time of the build: the release's fixed moment.
script_name="package-msi"
# shellcheck source=scripts/package/package_common.sh
source "$(dirname "$self")/package_common.sh"
usage="usage: package-msi.sh --arch x64|x86 --dialog FILE --cli FILE --out DIR [--test-image] [--version V] | --name --arch x64|x86 [--test-image] | --check MSI --arch x64|x86 --dialog FILE --cli FILE [--test-image] | --dist DIR [--out OUT] [--test-image] [--check]"
package_parse_args "$usage" "arch dialog cli out version dist check" "$@"
cd "$source_root"

# Both architectures of a release folder: this script once for each.
if [ -n "$dist" ]; then
  suffix=""
  [ "$test_image" = 0 ] || suffix="-test-image"
  for arch in x64 x86; do
    programs=(--arch "$arch" --dialog "$dist/updater-$arch$suffix.exe" --cli "$dist/kr52t7q-fw-$arch$suffix.exe")
    [ "$test_image" = 0 ] || programs+=(--test-image)
    if [ "$check_dist" = 1 ]; then
      name="$(bash "$self" --name "${programs[@]}")"
      bash "$self" --check "$dist/$name" "${programs[@]}"
    else
      bash "$self" --out "${out:-$dist}" "${programs[@]}"
    fi
  done
  exit 0
fi
case "$arch" in
  x64 | x86) ;;
  *) fail "$usage" ;;
esac

package_versions "Debian revision"
project_version="$upstream"

file_name() {
  local suffix=""
  [ "$test_image" = 0 ] || suffix="-test-image"
  echo "kr52t7q-fw-$project_version-$arch$suffix.msi"
}

if [ "$name_only" = 1 ]; then
  file_name
  exit 0
fi
if [ -z "$dialog" ] || [ -z "$cli" ] || [ -z "$out$check" ]; then fail "$usage"; fi
[ -f "$dialog" ] || fail "no program file $dialog"
[ -f "$cli" ] || fail "no program file $cli"

package_work
if package_carries_test_image "$dialog" || package_carries_test_image "$cli"; then
  test_image=1
fi

product_name="VORN ODD FW Updater for KR-52T7Q-X"
if [ "$test_image" = 1 ]; then
  product_name="$product_name (TEST BUILD)"
  # Below the release, as MSI compares versions (major.minor.build).
  [ -n "$version" ] || version="${project_version%%.*}.$(printf '%02d' $((10#${project_version#*.} - 1))).9999"
fi
[ -n "$version" ] || version="$project_version"
[[ "$version" =~ ^[0-9]{1,3}\.[0-9]{1,3}(\.[0-9]{1,5})?$ ]] || fail "the version $version is not an MSI version (major.minor[.build])"
# One product code per version, architecture and kind of build: the winget
# manifests name it, and a package rebuilt from the same programs keeps it.
product_code="$(python3 -c 'import sys, uuid
print(str(uuid.uuid5(uuid.UUID("6f3c2a1e-5b7d-4e29-9a60-52d7c4b1e8f3"), " ".join(sys.argv[1:]))).upper())' \
  kr52t7q-fw "$version" "$arch" "$test_image")"

# property MSI NAME: a value of the package's Property table.
property() {
  msiinfo export "$1" Property | tr -d '\r' | awk -F '\t' -v name="$2" '$1 == name { print $2 }'
}

# check_package MSI: the package holds the two programs byte for byte, installs
# them where it should, and names the product, version and publisher.
check_package() {
  local msi="$1" got
  [ -f "$msi" ] || fail "no package $msi"
  rm -rf "$work/extract"
  mkdir -p "$work/extract"
  msiextract -C "$work/extract" "$msi" >"$work/extract.list" || fail "msiextract cannot read $msi"
  # msiextract names the 32-bit Program Files "Program Files" and the 64-bit one not at all.
  local folder="VORN/KR-52T7Q-X Firmware Update" program_files=""
  [ "$arch" = x64 ] || program_files="Program Files/"
  got="$(cd "$work/extract" && find . -type f | sort | tr '\n' '|')"
  [ "$got" = "./$program_files$folder/kr52t7q-fw.exe|./$program_files$folder/updater.exe|" ] ||
    fail "$msi holds ${got//|/ }; it may hold $folder/updater.exe and kr52t7q-fw.exe alone"
  folder="$work/extract/$program_files$folder"
  # ... and that folder is in the Program Files of this architecture.
  local program_files_id=ProgramFiles64Folder
  [ "$arch" = x64 ] || program_files_id=ProgramFilesFolder
  got="$(msiinfo export "$msi" Directory | tr -d '\r' | sort | tr '\t\n' ':|')"
  [[ "$got" == *"INSTALLFOLDER:VornFolder:KR-52T7Q-X Firmware Update|"* &&
    "$got" == *"VornFolder:$program_files_id:VORN|"* ]] ||
    fail "$msi does not install into the $program_files_id\\VORN\\KR-52T7Q-X Firmware Update folder"
  cmp -s "$folder/updater.exe" "$dialog" || fail "$msi does not hold $dialog byte for byte as updater.exe"
  cmp -s "$folder/kr52t7q-fw.exe" "$cli" || fail "$msi does not hold $cli byte for byte as kr52t7q-fw.exe"
  local name expected
  for name in ProductName ProductVersion Manufacturer ProductCode ALLUSERS; do
    case "$name" in
      ProductName) expected="$product_name" ;;
      ProductVersion) expected="$version" ;;
      Manufacturer) expected=VORN ;;
      ProductCode) expected="{$product_code}" ;;
      ALLUSERS) expected=1 ;;
    esac
    got="$(property "$msi" "$name")"
    [ "$got" = "$expected" ] || fail "$msi says $name '$got', not '$expected'"
  done
  local template
  template="$(msiinfo suminfo "$msi" | sed -n 's/^Template: //p')"
  case "$arch:$template" in
    x64:x64\;1033 | x86:Intel\;1033) ;;
    *) fail "$msi is for the platform '$template', not $arch" ;;
  esac
  # An older package refuses to replace this one, and says why.
  got="$(msiinfo export "$msi" LaunchCondition | tr -d '\r' | tail -n +4)"
  [ "$got" = "NOT WIX_DOWNGRADE_DETECTED	A newer version of [ProductName] is already installed. Remove it first to install this older version." ] ||
    fail "$msi has no downgrade rule with its message: $got"
  # The event source of kr52t7q-fw.exe's results in the Application log, with the
  # program itself as its message file (its message table), installed and removed
  # with the program.
  got="$(msiinfo export "$msi" Registry | tr -d '\r' | awk -F '\t' '$3 ~ /EventLog/ { print $2 "|" $3 "|" $4 "|" $5 "|" $6 }' | sort)"
  [ "$got" = "2|SYSTEM\CurrentControlSet\Services\EventLog\Application\kr52t7q-fw|EventMessageFile|[#kr52t7q_fw.exe]|CommandLineProgram
2|SYSTEM\CurrentControlSet\Services\EventLog\Application\kr52t7q-fw|TypesSupported|#7|CommandLineProgram" ] ||
    fail "$(printf '%s does not register the event source kr52t7q-fw with the program as its message file:\n%s' "$msi" "$got")"
  # Nothing runs during the installation: no custom action of any kind.
  got="$(msiinfo export "$msi" CustomAction | tail -n +4)"
  [ -z "$got" ] || fail "$msi runs custom actions: $got"
}

if [ -n "$check" ]; then
  check_package "$check"
  note "$check holds $dialog and $cli byte for byte (version $version, $arch)"
  exit 0
fi

# wixl takes the sources' names relative to the folder it runs in; fixed names
# keep the build folder out of the package. The cabinet keeps each file's time
# (and its attributes): fixed too.
cp "$dialog" "$work/updater.exe"
cp "$cli" "$work/kr52t7q-fw.exe"
cp res/app.ico "$work/app.ico"
cp deploy/msi/kr52t7q-fw.wxs "$work/kr52t7q-fw.wxs"
chmod 0644 "$work/updater.exe" "$work/kr52t7q-fw.exe" "$work/app.ico"
touch --date="@$SOURCE_DATE_EPOCH" "$work/updater.exe" "$work/kr52t7q-fw.exe" "$work/app.ico"
wixl_arch=x64
[ "$arch" = x64 ] || wixl_arch=x86
if ! (cd "$work" && wixl --arch "$wixl_arch" -D Arch="$arch" -D Version="$version" \
  -D ProductName="$product_name" -D ProductCode="$product_code" \
  -D Dialog=updater.exe -D Cli=kr52t7q-fw.exe -D Icon=app.ico \
  -o package.msi kr52t7q-fw.wxs) >"$work/wixl.log" 2>&1; then
  cat "$work/wixl.log" >&2
  fail "wixl could not build the package"
fi
winbin msi_file fix-summary "$work/package.msi"
check_package "$work/package.msi"

msi="$(file_name)"
mkdir -p "$out"
cp "$work/package.msi" "$out/$msi"
chmod 0644 "$out/$msi"
if [ "$test_image" = 1 ]; then
  note "$out/$msi is a TEST BUILD (its programs carry a test image), not a release"
fi
echo "$msi"
