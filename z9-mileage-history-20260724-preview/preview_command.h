#pragma once
// The entry of the preview: the import's options and -by, the import's steps
// through the inspection, then what the apply would change as CSV.

// Runs the preview on the process's arguments, environment and standard
// streams; returns the exit status.
int previewMain(int argc, char** argv);
