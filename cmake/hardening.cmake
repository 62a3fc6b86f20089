# Hardening of the programs that ship.
#
# Linux: what dpkg-buildflags gives a Debian package with hardening=+all (stack
# protector, fortified C library calls, format checks, full RELRO with immediate
# binding, a position-independent executable). Written out here rather than read
# from dpkg-buildflags at build time, so that the release does not depend on the
# building machine's settings and stays reproducible; the optimisation level stays
# the build type's.
#
# Windows: the stack protector. mingw-w64 links its runtime (libssp) statically
# with -static, so the programs need no new DLL: the canary's random start comes
# from advapi32, a DLL of Windows. ASLR, high-entropy ASLR and NX are the linker's
# defaults here, and the release checks them.
if(UPDATER_LINUX_PROGRAM AND NOT UPDATER_SANITIZE AND NOT UPDATER_FUZZ)
  # -fPIE for every object (not the libraries' -fPIC), so that thread-local data
  # stays the executable's own and the program needs nothing of the dynamic loader.
  add_compile_options(-fstack-protector-strong -Wformat -Werror=format-security -Wdate-time
                      -D_FORTIFY_SOURCE=2 -fPIE)
  add_link_options(-pie -Wl,-z,relro -Wl,-z,now)
endif()
if(WIN32)
  add_compile_options(-fstack-protector-strong)
  add_link_options(-fstack-protector-strong)
endif()
