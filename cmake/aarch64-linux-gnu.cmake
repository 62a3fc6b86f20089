# kr52t7q-fw for 64-bit ARM Linux, with Debian's cross compiler (g++-aarch64-linux-gnu)
# and the arm64 libraries of Debian's multiarch (libssl-dev:arm64 for libcrypto.a).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Libraries and headers from the arm64 multiarch folders (/usr/lib/aarch64-linux-gnu,
# /usr/include/aarch64-linux-gnu, which the cross compiler searches too), never the
# host's: an x86_64 libcrypto.a must not be found first.
set(CMAKE_LIBRARY_ARCHITECTURE aarch64-linux-gnu)
set(CMAKE_IGNORE_PATH /usr/lib/x86_64-linux-gnu /lib/x86_64-linux-gnu /usr/include/x86_64-linux-gnu)
# The tests run the program under qemu-user (Debian's qemu-user) with the arm64 C
# library of the multiarch folders (libc6:arm64, which libssl-dev:arm64 brings), its
# loader at /lib/ld-linux-aarch64.so.1 as on an arm64 Debian: qemu's root (-L) is /.
# Not the cross compiler's folder, /usr/aarch64-linux-gnu: as qemu's root it would
# also stand for the program's own "/" (a log path is followed from there, one
# folder at a time), and its loader with the multiarch C library, which the host's
# /etc/ld.so.cache names, hangs in the first pthread_create.
set(UPDATER_QEMU_ROOT /)
find_program(UPDATER_QEMU_AARCH64 NAMES qemu-aarch64 qemu-aarch64-static)
if(UPDATER_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${UPDATER_QEMU_AARCH64} -L ${UPDATER_QEMU_ROOT})
endif()
