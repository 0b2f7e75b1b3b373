/*
 * Passes the command line to previewMain and returns its exit status.
 */
#include "preview_command.h"

int main(int argc, char** argv) { return previewMain(argc, argv); }
