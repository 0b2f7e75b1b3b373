#pragma once
// The restore's report: one JSON document on standard output, laid out as
// the importer's report is.

#include <string>

#include "platform/error.h"
#include "restore_transaction.h"

struct restoreReport {
  std::string Mode = "dry_run";  // or "apply"
  std::string StartedAt;
  std::string CompletedAt;
  RestoreOutcome Outcome;
  std::string BackupFinal;
  std::string BackupCandidates;
};

// The document text, ending in one line feed.
[[nodiscard]] std::string encodeRestoreReport(const restoreReport& report);

// Writes the whole document to standard output (writeStdout); fails with
// "write /dev/stdout: REASON".
[[nodiscard]] Status writeRestoreReport(const restoreReport& report);
