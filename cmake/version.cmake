# The product's version is set once, by project() in the top-level CMakeLists.txt.
# The programs take it from project_version.h in UPDATER_VERSION_DIR, written here:
# kProgramVersion (cli/program.h) and both resource scripts (captions, product
# names, FileVersion, ProductVersion, FILEVERSION, PRODUCTVERSION), which windres
# reads through the same preprocessor. The packagers read project() themselves
# (scripts/lib/common.sh), and tests/release/version_test.sh checks the files that
# must spell the number out (the Debian changelog, the manual page, the Ansible role).
if(NOT PROJECT_VERSION MATCHES "^[0-9]+\\.[0-9]+$")
  message(FATAL_ERROR "the project's version ${PROJECT_VERSION} is not MAJOR.MINOR")
endif()
# "2.01" is version 2, 1 in the numeric fields of the version resource.
math(EXPR UPDATER_VERSION_MAJOR "${PROJECT_VERSION_MAJOR}")
string(REGEX REPLACE "^0+([0-9])" "\\1" UPDATER_VERSION_MINOR "${PROJECT_VERSION_MINOR}")
set(UPDATER_VERSION_DIR ${CMAKE_BINARY_DIR}/version)
# No #pragma once: windres reads the file too.
file(CONFIGURE OUTPUT ${UPDATER_VERSION_DIR}/project_version.h
     CONTENT "// The product's version, from project() in CMakeLists.txt (cmake/version.cmake).
#ifndef UPDATER_PROJECT_VERSION_H
#define UPDATER_PROJECT_VERSION_H
#define UPDATER_VERSION \"${PROJECT_VERSION}\"
#define UPDATER_VERSION_MAJOR ${UPDATER_VERSION_MAJOR}
#define UPDATER_VERSION_MINOR ${UPDATER_VERSION_MINOR}
#endif
" @ONLY)
include_directories(${UPDATER_VERSION_DIR})
