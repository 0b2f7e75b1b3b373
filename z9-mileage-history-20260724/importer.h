#pragma once
// The entry of the tool: options, the run sequence and the exit status.

// Runs the tool on the process's arguments, environment and standard
// streams; returns the exit status.
int importerMain(int argc, char** argv);
