#pragma once
// The entry of the tool: its options, and the backups, the apply and the
// report on top of the import's steps (import_steps.h).

// Runs the tool on the process's arguments, environment and standard
// streams; returns the exit status.
int importerMain(int argc, char** argv);
