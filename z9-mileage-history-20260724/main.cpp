/*
 * Passes the command line to importerMain, whose result becomes the exit status.
 */
#include "importer.h"

int main(int argc, char** argv) { return importerMain(argc, argv); }
