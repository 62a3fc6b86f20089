#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test the updater,
# then builds the host, win64 and win32 presets (scripts/test.sh builds host-asan,
# scripts/fuzz.sh host-fuzz and scripts/bench.sh host-bench when they need them).
set -euo pipefail
cd "$(dirname "$0")/.."
# Debian's python3, which has the packages setup.sh installs (python3-yaml,
# python3-jsonschema, python3-apt), ahead of any other on the PATH: a version
# manager's shim there costs over half a second of processor time a call, and the
# tests make thousands.
export PATH="/usr/bin:/bin:$PATH"

if [ "$(id -u)" = 0 ]; then SUDO=; else SUDO=sudo; fi
export DEBIAN_FRONTEND=noninteractive
# The aarch64 program (the linux-aarch64 preset) links arm64's libcrypto.a from
# Debian's multiarch (libssl-dev:arm64). arm64 is the one foreign architecture
# added; its tests run it under qemu-user with the arm64 C library (libc6:arm64).
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
  $SUDO dpkg --add-architecture arm64
fi
$SUDO apt-get update
$SUDO apt-get install -y --no-install-recommends \
  cmake make gcc g++ libc6-dev python3 git libssl-dev \
  libgtest-dev googletest libbenchmark-dev \
  clang libclang-rt-14-dev clang-format \
  g++-mingw-w64-x86-64-win32 g++-mingw-w64-i686-win32 binutils-mingw-w64-x86-64 binutils-mingw-w64-i686 \
  wine64 fonts-wine xvfb imagemagick xauth \
  osslsigncode openssl ca-certificates ccache \
  dpkg-dev scdoc lintian man-db ansible-core python3-apt shellcheck strace procps \
  rpm rpmlint cpio gnupg gpgv apt-utils \
  wixl msitools python3-yaml python3-jsonschema \
  libxrender1 libxrandr2 libxi6 libxcursor1 libxcomposite1 libxinerama1 libxfixes3 libxxf86vm1 \
  g++-aarch64-linux-gnu libssl-dev:arm64 qemu-user \
  libxml2-utils polkitd pkexec \
  qemu-system-x86 busybox-static xorriso kmod

# The kernel lane boots Debian's own kernel: the package linux-image-amd64 depends
# on, downloaded and unpacked under build/kernel (kept between runs, never installed
# here), with its modules' dependency list made for the unpacked tree.
kernel_package=$(apt-cache depends linux-image-amd64 | awk '$1 == "Depends:" && $2 ~ /^linux-image-/ { print $2; exit }')
if [ -z "$kernel_package" ]; then
  echo "setup: no kernel package behind linux-image-amd64" >&2
  exit 1
fi
if [ ! -d "build/kernel/$kernel_package/boot" ]; then
  rm -rf build/kernel/download
  mkdir -p build/kernel/download
  chmod 777 build/kernel/download # apt-get download runs as _apt where it can
  (cd build/kernel/download && apt-get download "$kernel_package")
  dpkg-deb -x build/kernel/download/"$kernel_package"_*.deb "build/kernel/$kernel_package.tmp"
  depmod -b "build/kernel/$kernel_package.tmp" "${kernel_package#linux-image-}"
  mv "build/kernel/$kernel_package.tmp" "build/kernel/$kernel_package"
  rm -rf build/kernel/download
fi

for preset in host win64 win32; do
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j2
done
