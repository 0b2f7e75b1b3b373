#pragma once
// What every restore run takes from the options, whichever method restores.

#include <chrono>
#include <string>

struct RestoreRun {
  std::string backupDir;                // holds the backups of the apply to undo
  bool apply = false;                   // false: dry run
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
};
