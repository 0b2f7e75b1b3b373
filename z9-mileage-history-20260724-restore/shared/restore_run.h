#pragma once
// The run both restore methods share: the method's backups opened, the
// connection with the run's deadline, the time stamps, the method's
// restore, the mode and the report.

#include <chrono>
#include <string>

#include "db/db_client.h"
#include "db/dsn.h"
#include "platform/error.h"
#include "restore_report.h"

// What every restore run takes from the options.
struct RestoreRun {
  std::string backupDir;                // holds the backups of the apply to undo
  bool apply = false;                   // false: dry run
  std::chrono::nanoseconds timeout{0};  // length of the run deadline
};

// One method's part of the run.
class RestoreMethod : public RestoreReportMembers {
 public:
  // Opens and checks the method's backups, before any connection.
  [[nodiscard]] virtual Status open() = 0;
  // Restores the apply (in a dry run: checks and counts) on the connection.
  [[nodiscard]] virtual Status restore(const Deadline& deadline, Connection& connection, bool apply) = 0;
};

// Runs `method` in the order every restore keeps: its backups opened, the
// deadline started, the connection opened, started_at taken, the restore,
// completed_at taken and the status line ended; then writes the report.
// Fails with the first step's error, the report unwritten.
[[nodiscard]] Status runRestore(const RestoreRun& run, const ConnectionTarget& target, RestoreMethod& method);
