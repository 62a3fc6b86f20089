// kr52t7q-fw for Linux: the firmware update of the VORN KR-52T7Q-X from a command line.
#include "cli/program.h"

int main(int argc, char** argv) {
    return CliMain(argc, argv);
}
