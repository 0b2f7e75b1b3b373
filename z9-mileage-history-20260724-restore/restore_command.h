#pragma once
// The entry of the restore: options, the run sequence and the exit status.

// Runs the restore on the process's arguments, environment and standard
// streams; returns the exit status.
int restoreMain(int argc, char** argv);
