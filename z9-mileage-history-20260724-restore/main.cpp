/*
 * Runs restoreMain and makes its result the process's exit status.
 */
#include "restore_command.h"

int main(int argc, char** argv) { return restoreMain(argc, argv); }
