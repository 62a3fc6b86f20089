// The command-line program's name, version and the system it is built for.
#pragma once
#include "platform/program_name.h"  // kProgramName
#include "project_version.h"        // UPDATER_VERSION, from project() in CMakeLists.txt

constexpr char kProgramVersion[] = UPDATER_VERSION;
#if defined(_WIN64)
constexpr char kProgramSystem[] = "Windows x64";
#elif defined(_WIN32)
constexpr char kProgramSystem[] = "Windows x86";
#elif defined(__aarch64__)
constexpr char kProgramSystem[] = "Linux aarch64";
#else
constexpr char kProgramSystem[] = "Linux x86_64";
#endif

// Runs one command line; returns the exit code.
int CliMain(int argc, char** argv);

// Whether the program was built with one of the project's generated images (decided
// when it is built, from their marker): it then flashes no drive. Defined by each
// program's start file.
bool ProgramCarriesTestImage();
