/*
 * Passes the command line to program_main and returns its result.
 */
#include "qcli/command_line.h"

int main(int argc, char** argv) { return program_main(argc, argv); }
